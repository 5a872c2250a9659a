// Walks of layer trees with explicit stacks: a tree as deep as a document may nest takes no stack of its depth.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace psdfile {

// Makes `out` a tree of the shape of `list`, node for node: `make(from, made)` fills a new node from its source
// (its children left empty) and answers the source's children that the new node's `children` mirror (null
// for none). Each level is filled once, in the room reserved for it, so no node moves once made.
template <class From, class To, class Make>
void mirror_tree(const std::vector<From>& list, std::vector<To>& out, Make make) {
    std::vector<std::pair<const std::vector<From>*, std::vector<To>*>> todo{{&list, &out}};
    while (!todo.empty()) {
        const auto [from, into] = todo.back();
        todo.pop_back();
        into->reserve(into->size() + from->size());
        for (const From& f : *from) {
            To& made = into->emplace_back();
            const std::vector<From>* inner = make(f, made);
            if (inner != nullptr && !inner->empty()) todo.emplace_back(inner, &made.children);
        }
    }
}

// Whether `test(node)` holds for a node of the tree (`inner(node)` its children to look into, null for none).
template <class N, class Inner, class Test>
bool any_node(const std::vector<N>& list, Inner inner, Test test) {
    std::vector<const std::vector<N>*> todo{&list};
    while (!todo.empty()) {
        const std::vector<N>* level = todo.back();
        todo.pop_back();
        for (const N& n : *level) {
            if (test(n)) return true;
            if (const std::vector<N>* c = inner(n); c != nullptr && !c->empty()) todo.push_back(c);
        }
    }
    return false;
}

// Empties a node's children level by level, so that no node is destroyed while it holds children of its own:
// a node type's destructor calls it (with the member vectors of a node that hold nodes), and the destruction
// of a deep tree then takes no stack of its depth.
template <class N, class... Members>
void release_tree(N& node, Members... members) {
    bool deep = false;
    for (auto m : {members...})
        for (const N& c : node.*m)
            for (auto inner : {members...}) deep = deep || !(c.*inner).empty();
    if (!deep) return;
    std::vector<N> flat;
    for (auto m : {members...})
        for (N& c : node.*m) flat.push_back(std::move(c));  // a moved node's vectors are left empty
    for (size_t k = 0; k < flat.size(); ++k)
        for (auto m : {members...}) {
            std::vector<N> inner = std::move(flat[k].*m);
            for (N& c : inner) flat.push_back(std::move(c));
        }
}

}  // namespace psdfile

// Walks of layer trees with explicit stacks: a tree as deep as a document may nest takes no stack of its depth.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace psdfile {

// A stack whose first N entries stand in place and only those beyond them on the heap: the walk of a shallow
// tree (the common case) allocates nothing for it, and a deep one takes no stack of its depth. T is a small
// trivially copyable frame.
template <class T, size_t N = 32>
class InlineStack {
public:
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    T& operator[](size_t k) { return k < N ? inline_[k] : spill_[k - N]; }
    T& back() { return (*this)[size_ - 1]; }
    void push_back(const T& v) {
        if (size_ < N) inline_[size_] = v;
        else spill_.push_back(v);
        ++size_;
    }
    void pop_back() {
        if (--size_ >= N) spill_.pop_back();
    }

private:
    T inline_[N]{};
    std::vector<T> spill_;
    size_t size_ = 0;
};

// Visits `root` and every node below it as a recursive walk would, with an explicit stack: `before(node)` as a
// node is reached (a node before its children, a child's nodes before the next child's), `after(node)` once
// every node below it was visited. `inner(node)` gives the node's children (a vector of nodes); neither
// callback may add or remove children of a node whose children are being visited (its parent's).
template <class N, class Inner, class Before, class After>
void walk_tree(N& root, Inner inner, Before before, After after) {
    struct Open {
        N* node;
        size_t next;
    };
    InlineStack<Open> open;
    before(root);
    open.push_back({&root, 0});
    while (!open.empty()) {
        Open& o = open.back();
        N* node = o.node;
        auto& children = inner(*node);
        if (o.next >= children.size()) {
            open.pop_back();
            after(*node);
            continue;
        }
        N& child = children[o.next++];
        before(child);
        open.push_back({&child, 0});
    }
}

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

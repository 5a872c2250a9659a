// Whether an edit enters the composite of a document (composite_inputs.h).
#include "composite_inputs.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace psdfile {

namespace {

// The blocks that never change what a layer shows: its Unicode name and name source, id, sheet colour, locks,
// metadata, reference point, the text engine's data (the pixels are the channels until they are drawn anew),
// and the section block, whose group type and blend mode the layer states carry (its open state is the rest).
constexpr const char* kOutsideComposite[] = {"luni", "lnsr", "lyid", "lclr", "lspf", "shmd", "fxrp",
                                             "TySh", "tySh", "lsct", "lsdk", "cust"};

constexpr uint8_t kHidden = 0x02;  // the one flag the composite reads

// The blocks of a layer that enter its composite, in their order.
std::vector<const TaggedBlock*> drawn_blocks(const std::vector<TaggedBlock>& blocks) {
    std::vector<const TaggedBlock*> out;
    for (const TaggedBlock& b : blocks)
        if (block_enters_composite(b.key)) out.push_back(&b);
    return out;
}

bool same_drawn_blocks(const std::vector<TaggedBlock>& a, const std::vector<TaggedBlock>& b) {
    std::vector<const TaggedBlock*> x = drawn_blocks(a), y = drawn_blocks(b);
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const TaggedBlock* p, const TaggedBlock* q) {
        return p->key == q->key && p->data == q->data;
    });
}

// `was` is the state of the record `now` came from, as the original document holds it: the same but for
// its children.
bool same_own_picture(const Document& original, const LayerState& now, const LayerState& was) {
    if (now.source < 0 || now.source != was.source || now.group != was.group) return false;
    if (now.top != was.top || now.left != was.left || now.bottom != was.bottom || now.right != was.right ||
        now.opacity != was.opacity || now.clipping != was.clipping || ((now.flags ^ was.flags) & kHidden) != 0 ||
        now.blend_key != was.blend_key || now.pixels_changed || now.mask_set)
        return false;
    return !now.blocks_set || same_drawn_blocks(now.blocks, original.layers[size_t(now.source)].blocks);
}

// The trees the same, state for state (an explicit stack of the lists to compare: no stack of their depth).
bool same_pictures(const Document& original, const std::vector<LayerState>& now, const std::vector<LayerState>& was) {
    std::vector<std::pair<const std::vector<LayerState>*, const std::vector<LayerState>*>> todo{{&now, &was}};
    while (!todo.empty()) {
        const auto [a, b] = todo.back();
        todo.pop_back();
        if (a->size() != b->size()) return false;
        for (size_t k = 0; k < a->size(); ++k) {
            if (!same_own_picture(original, (*a)[k], (*b)[k])) return false;
            todo.emplace_back(&(*a)[k].children, &(*b)[k].children);
        }
    }
    return true;
}

// A 64-bit digest, fed word by word (not for security: it tells edits apart).
struct Digest {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    void add(uint64_t v) {
        h = (h ^ v) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    void add(const std::string& s) {
        add(s.size());
        add_bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    void add_bytes(const uint8_t* p, size_t n) {
        add(n);
        size_t k = 0;
        for (uint64_t w; k + 8 <= n; k += 8) std::memcpy(&w, p + k, 8), add(w);
        uint64_t rest = 0;
        if (k < n) std::memcpy(&rest, p + k, n - k);
        add(rest);
    }
};

// Each list's length, then each state and, after it, its children's list (an explicit stack of the lists
// being gone through: no stack of the tree's depth).
void digest_states(Digest& d, const std::vector<LayerState>& list) {
    d.add(list.size());
    std::vector<std::pair<const LayerState*, const LayerState*>> lists{{list.data(), list.data() + list.size()}};
    while (!lists.empty()) {
        std::pair<const LayerState*, const LayerState*>& left = lists.back();
        if (left.first == left.second) {
            lists.pop_back();
            continue;
        }
        const LayerState& s = *left.first++;
        d.add(uint64_t(uint32_t(s.source)) << 32 | uint64_t(s.group) << 16 | uint64_t(s.flags & kHidden) << 8 | s.opacity);
        d.add(uint64_t(uint32_t(s.top)) << 32 | uint32_t(s.left));
        d.add(uint64_t(uint32_t(s.bottom)) << 32 | uint32_t(s.right));
        d.add(uint64_t(s.clipping) << 1 | uint64_t(s.pixels_changed));
        d.add(s.blend_key);
        d.add_bytes(reinterpret_cast<const uint8_t*>(s.pixels()), s.pixel_count() * 4);
        d.add(uint64_t(s.blocks_set));
        if (s.blocks_set)
            for (const TaggedBlock* b : drawn_blocks(s.blocks)) d.add(b->key), d.add_bytes(b->data.data(), b->data.size());
        d.add(uint64_t(s.mask_set));
        if (s.mask_set) {
            const MaskData& m = s.mask;
            d.add(uint64_t(m.present) | uint64_t(m.default_color) << 8 | uint64_t(m.flags) << 16 | uint64_t(m.has_real) << 24 |
                  uint64_t(m.real_flags) << 32 | uint64_t(m.real_default_color) << 40);
            for (int32_t v : {m.top, m.left, m.bottom, m.right, m.real_top, m.real_left, m.real_bottom, m.real_right})
                d.add(uint32_t(v));
            d.add_bytes(s.mask_values.data(), s.mask_values.size());
            d.add_bytes(s.real_values.data(), s.real_values.size());
        }
        d.add(s.children.size());
        lists.emplace_back(s.children.data(), s.children.data() + s.children.size());
    }
}

}  // namespace

uint64_t picture_digest(const std::vector<LayerState>& tree) {
    Digest d;
    digest_states(d, tree);
    return d.h;
}

bool block_enters_composite(const std::string& key) {
    return std::none_of(std::begin(kOutsideComposite), std::end(kOutsideComposite),
                        [&](const char* k) { return key == k; });
}

bool composite_changed(const Document& original, const std::vector<LayerState>& tree) {
    return composite_changed(original, tree, states_of(original));
}

bool composite_changed(const Document& original, const std::vector<LayerState>& tree,
                       const std::vector<LayerState>& as_read) {
    return !same_pictures(original, tree, as_read);
}

}  // namespace psdfile

#pragma once
// The walk up a layer's parent links. Links made at run time may loop, so each layer is met
// once.
#include "mise/model/Layer.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Mise {

// Calls visit(layer) for `from` and then for each parent up the chain, nearest first, until the
// chain ends, comes back to a layer already met, or visit answers false. Chains are short and
// walked every frame, so the layers met are kept in a small array and only a chain deeper than
// it pays for a set.
template <class Visit> void VisitParentChain(const Layer& from, Visit&& visit) {
    constexpr std::size_t kInlineDepth = 32;
    const Layer* near[kInlineDepth];
    std::size_t depth = 0;
    std::unordered_set<const Layer*> deeper;
    const auto firstVisit = [&](const Layer* layer) {
        const std::size_t kept = std::min(depth, kInlineDepth);
        if (std::find(near, near + kept, layer) != near + kept) return false;
        if (depth < kInlineDepth) {
            near[depth++] = layer;
            return true;
        }
        return deeper.insert(layer).second;
    };
    LayerPtr hold;
    for (const Layer* at = &from; at && firstVisit(at);) {
        if (!visit(*at)) return;
        hold = at->parent.lock();
        at = hold.get();
    }
}

} // namespace Mise

namespace Mise {

// Hangs layers under parents one link at a time and refuses a link that would close a loop. Each
// layer is found at the top of its tree through links shortened as they are followed, so a
// document's links cost what its layers number, however deep their chains.
class ParentLinks {
public:
    // True when hanging layer, which hangs from nothing yet, under parent closes no loop; the
    // link then counts as made.
    bool Link(const Layer* layer, const Layer* parent) {
        const Layer* top = Top(parent);
        if (top == layer) return false;
        m_up[layer] = top;
        return true;
    }

private:
    const Layer* Top(const Layer* layer) {
        const Layer* top = layer;
        for (auto up = m_up.find(top); up != m_up.end(); up = m_up.find(top)) top = up->second;
        while (layer != top) {
            auto up = m_up.find(layer);
            layer = std::exchange(up->second, top);
        }
        return top;
    }

    std::unordered_map<const Layer*, const Layer*> m_up;
};

// The sum of dst up a layer's chain, taken from the farthest ancestor down to the layer, as
// ChainValues sums it; and whether a layer on the chain is not visible.
struct ChainSum {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    bool hidden = false;
};
ChainSum SumChain(const Layer& layer);

// What each layer of a list takes from its ancestors, worked out once for all of them: each
// layer's values from its parent's, so the cost grows with the number of layers, not with the
// depth of their chains. A layer on a chain that comes back on itself is summed once round.
// While an instance is in use (InUse), Layer::GetWorldPosition of a layer it holds answers from
// it: the positions a frame reads many times are summed once.
class ChainValues {
public:
    explicit ChainValues(const std::vector<LayerPtr>& layers);
    // Null for a layer it does not hold.
    const ChainSum* Find(const Layer& layer) const {
        const auto found = m_values.find(&layer);
        return found == m_values.end() ? nullptr : &found->second;
    }
    static const ChainValues* Current();

    // Makes values the ones Layer::GetWorldPosition answers from while it lives.
    class InUse {
    public:
        explicit InUse(const ChainValues& values);
        ~InUse();
        InUse(const InUse&) = delete;
        InUse& operator=(const InUse&) = delete;

    private:
        const ChainValues* m_previous;
    };

private:
    std::unordered_map<const Layer*, ChainSum> m_values;
};

} // namespace Mise

#pragma once
// The walk up a layer's parent links. Links made at run time may loop, so each layer is met
// once.
#include "mise/model/Layer.h"

#include <algorithm>
#include <cstddef>
#include <unordered_set>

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

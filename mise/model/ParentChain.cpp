#include "mise/model/ParentChain.h"

namespace Mise {
namespace {

thread_local const ChainValues* t_inUse = nullptr;

// The values of a layer whose parent's values are `above` (none: the top of a chain).
ChainSum Below(const Layer& layer, const ChainSum& above) {
    return {layer.dst_x + above.x, layer.dst_y + above.y, layer.dst_z + above.z,
            !layer.visible || above.hidden};
}

} // namespace

ChainSum SumChain(const Layer& layer) {
    std::vector<const Layer*> chain;
    VisitParentChain(layer, [&](const Layer& at) {
        chain.push_back(&at);
        return true;
    });
    ChainSum sum;
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) sum = Below(**at, sum);
    return sum;
}

ChainValues::ChainValues(const std::vector<LayerPtr>& layers) {
    m_values.reserve(layers.size());
    // The layers met on the walk up from the layer at hand, nearest first, held meanwhile.
    std::vector<LayerPtr> path;
    std::unordered_map<const Layer*, std::size_t> onPath;
    for (const LayerPtr& from : layers) {
        if (!from || m_values.count(from.get())) continue;
        path.clear();
        onPath.clear();
        LayerPtr at = from;
        while (at && !m_values.count(at.get()) && onPath.emplace(at.get(), path.size()).second) {
            path.push_back(at);
            at = at->parent.lock();
        }
        // The walk ended at the top, at a layer already summed, or back on itself: the layers
        // of that loop are each summed once round, and those below them from them.
        std::size_t below = path.size();
        ChainSum above;
        if (at && m_values.count(at.get())) {
            above = m_values[at.get()];
        } else if (at) {
            below = onPath[at.get()];
            for (std::size_t i = below; i < path.size(); ++i)
                m_values[path[i].get()] = SumChain(*path[i]);
            above = m_values[path[below].get()];
        }
        for (std::size_t i = below; i-- > 0;) {
            above = Below(*path[i], above);
            m_values[path[i].get()] = above;
        }
    }
}

const ChainValues* ChainValues::Current() {
    return t_inUse;
}

ChainValues::InUse::InUse(const ChainValues& values) : m_previous(t_inUse) {
    t_inUse = &values;
}

ChainValues::InUse::~InUse() {
    t_inUse = m_previous;
}

} // namespace Mise

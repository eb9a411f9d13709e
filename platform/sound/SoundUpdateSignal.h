#pragma once

// The sound device's periodic signal. Every slot runs at every firing even when one before it
// throws: a failing slot must not starve the others or end the sound thread.

#include <boost/signals2/signal.hpp>

namespace VL4 {

struct SoundSlotGuard {
    using result_type = void;
    template <typename It> void operator()(It first, It last) const {
        for (; first != last; ++first) {
            try {
                *first;
            } catch (...) {
            }
        }
    }
};

using SoundUpdateSignal = boost::signals2::signal<void(), SoundSlotGuard>;

} // namespace VL4

#pragma once
namespace port::bm3::model {

// Any model the runtime can be handed by the host.
class HandleBase {
public:
    virtual ~HandleBase() = default;
};

} // namespace port::bm3::model

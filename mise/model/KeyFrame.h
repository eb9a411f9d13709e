#pragma once
// One span of frames of a layer: where the layer stands, which resource it shows and which
// layout draws it. The span is [beginFrame, beginFrame + activeLength).
#include "mise/binder/BaseSerializable.h"
#include "mise/binder/Binder.h"
#include "mise/model/LayerLayout.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Mise {

class KeyFrame final : public BaseSerializable {
public:
    static Binder<KeyFrame>& StaticBinder();
    IPropertyBinder* GetBinder() { return &StaticBinder(); }

    // Record: flag, schema, values, a has-layout byte and, when it is 1, the layout as a
    // polymorphic child. Save answers what the layout's Save answers.
    bool Save(IFileIO* io) override;
    // A stored child that is not a layout is let go and leaves no layout; a has-layout byte of 0
    // keeps the layout there was.
    bool Load(IFileIO* io, int version) override;
    bool QueryInterface(const std::type_info& type, void** out) override;
    void Release() override { delete this; }
    // The copy never shares the layout: it gets the layout's own Clone. Null when it cannot be
    // made.
    std::unique_ptr<KeyFrame> Clone() const;

    // True when frame lies in the span.
    bool Covers(std::int32_t frame) const;
    // The key frame of a layer a script makes: from frame 0 on for as long as a document's time
    // can go, so the layer shows whatever the time does; it keeps no document from its end.
    static std::unique_ptr<KeyFrame> Lasting();

    LayoutPtr layout;
    std::string scriptFunction;
    std::int32_t resourceID = -1;
    std::int32_t beginFrame = 0;
    std::int32_t activeLength = 1;
    float layerX = 0.0f;
    float layerY = 0.0f;
    float layerZ = 0.0f;
    // Set by Lasting; not stored, kept by Clone.
    bool lasting = false;
};

} // namespace Mise

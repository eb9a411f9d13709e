#pragma once
// A texture as the runtime sees it: something it can bind to a stage when it draws.
namespace port::bm3::texture {

class HandleBase {
public:
    virtual ~HandleBase() = default;
    // Puts the texture into the runtime's bound-texture table (stages above 2 share slot 2).
    virtual void Bind(int stage) = 0;
    // False where no picture was loaded for it: the runtime then draws its particles as it draws
    // particles without a texture, plain squares in their colour.
    virtual bool HasPicture() const { return true; }
};

} // namespace port::bm3::texture

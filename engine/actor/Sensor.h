#pragma once
// A proximity sensor around one actor: probes are circles attached to other actors, and an
// update sums, for each of eight directions measured from the way the actor faces, the weight
// of the probes in an inner disc and in an outer ring, plus the weight at the centre.
#include "engine/system/Object.h"

#include <boost/pool/pool_alloc.hpp>

#include <array>
#include <cstdint>
#include <list>
#include <memory>

namespace Tarn {

class Actor2D;

class Sensor : public Object, public std::enable_shared_from_this<Sensor> {
public:
    struct Probe {
        float offsetX = 0.0f; // mirrored by the probe actor's direction
        float offsetY = 0.0f;
        std::int32_t weight = 0;
        float radius = 0.0f;
        std::weak_ptr<Actor2D> actor;
    };
    // Probe records come from one process-wide pool of fixed-size nodes.
    using ProbeList = std::list<Probe, boost::fast_pool_allocator<Probe>>;

    // Sector k covers the angles within π/8 of k × π/4 from the owner's facing.
    static constexpr int kSectors = 8;

    explicit Sensor(HSQUIRRELVM vm);
    ~Sensor() override;
    Sensor(const Sensor&) = delete;
    Sensor& operator=(const Sensor&) = delete;

    void Init(const std::shared_ptr<Actor2D>& actor, float centre, float ring, float reach);
    void Add(const std::shared_ptr<Actor2D>& actor, float offsetX, float offsetY, float radius,
             std::int32_t weight);
    void Update();
    std::int32_t GetCenter() const { return center; }
    // 0 for an index outside 0-7.
    std::int32_t GetInner(std::int32_t index) const;
    std::int32_t GetOuter(std::int32_t index) const;

    // The sector number of an angle, before it is taken modulo 8.
    static std::int32_t SectorNumber(float angle);

    float centerRadius = 0.0f;
    float ringRadius = 0.0f;
    float range = 0.0f;
    std::weak_ptr<Actor2D> owner;
    ProbeList probes;
    std::array<std::int32_t, kSectors> inner{};
    std::array<std::int32_t, kSectors> outer{};
    std::int32_t center = 0;

private:
    void AddSpan(std::array<std::int32_t, kSectors>& sums, std::int32_t lo, std::int32_t hi,
                 std::int32_t weight);
};

} // namespace Tarn

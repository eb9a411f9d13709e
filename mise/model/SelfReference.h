#pragma once
// The reference count of an object that owns itself: resources and layers are made with a count
// of 1, their owner's, and every holder (a document's list, a layer's resource link, a script
// instance) holds a copy of the same shared pointer. The owner lets go with ReleaseSelf; the
// object is deleted when the last copy goes.
#include <memory>

namespace Mise {

template <class T> class SelfReference {
public:
    // A member of T, made by T's constructor; `object` is the T under construction.
    explicit SelfReference(T* object) : m_owner(object, Deleter{&m_destroying}), m_self(m_owner) {}
    ~SelfReference() {
        // Still holding the owner's count here means the object is being destroyed without its
        // count (its constructor threw, or it was deleted directly): the count block must not
        // delete it a second time.
        m_destroying = true;
    }
    SelfReference(const SelfReference&) = delete;
    SelfReference& operator=(const SelfReference&) = delete;

    // A new holder's count; empty once the object is going away.
    std::shared_ptr<T> Self() const { return m_self.lock(); }

    // Drops the owner's count, once: later calls do nothing.
    void ReleaseSelf() {
        std::shared_ptr<T> owner = std::move(m_owner);
        owner.reset();
    }

    bool OwnerHolds() const { return m_owner != nullptr; }

private:
    struct Deleter {
        const bool* destroying;
        void operator()(T* object) const {
            if (!*destroying) delete object;
        }
    };

    bool m_destroying = false;
    std::shared_ptr<T> m_owner;
    std::weak_ptr<T> m_self;
};

} // namespace Mise

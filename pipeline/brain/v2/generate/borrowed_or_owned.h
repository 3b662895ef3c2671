#pragma once
// A store a generator either borrows from its caller (who keeps it alive) or, when given none, owns a fresh
// empty one of, so the generator always has a store to read. Movable: an owned store stays where it is.

#include <memory>

namespace pipeline::brain::v2::generate {

template <class T>
class BorrowedOrOwned {
  public:
    explicit BorrowedOrOwned(T* borrowed)
        : own_(borrowed ? nullptr : std::make_unique<T>()), store_(borrowed ? borrowed : own_.get()) {}

    T* operator->() const { return store_; }
    T& operator*() const { return *store_; }

  private:
    std::unique_ptr<T> own_;
    T* store_;
};

}  // namespace pipeline::brain::v2::generate

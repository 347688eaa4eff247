// Memory for credential bytes that is wiped before it goes back to the heap.
// The private key must not stay behind in freed blocks, where a later fault
// or a core dump could show it; the wipe covers every block a container
// gives up, the ones it leaves behind when it grows included.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace qorin::tls {

template <class T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }

    friend bool operator==(const WipingAllocator&, const WipingAllocator&) { return true; }
};

// Text of a credential file. A vector, not a string: a string keeps short
// contents inside itself, where no deallocation would wipe them.
using WipedText = std::vector<char, WipingAllocator<char>>;

}  // namespace qorin::tls

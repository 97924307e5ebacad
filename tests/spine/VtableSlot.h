// The virtual-table slot that a pointer to a virtual member function names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vtable_slot_detail {

struct MemberPointerRep {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
};

}  // namespace vtable_slot_detail

// Under the Itanium C++ ABI a pointer to a virtual member function holds the
// vtable offset of its slot: plus one on x86 and AArch64, with the virtual bit
// in the adjustment on 32-bit ARM.
template <typename MemberFn>
inline long vtableSlot(MemberFn fn) {
    static_assert(sizeof(MemberFn) == sizeof(vtable_slot_detail::MemberPointerRep), "Itanium member pointer");
    vtable_slot_detail::MemberPointerRep rep;
    std::memcpy(&rep, &fn, sizeof(rep));
#if defined(__arm__)
    if ((rep.adj & 1) == 0) return -1;
    return static_cast<long>(rep.ptr / sizeof(void*));
#else
    if ((rep.ptr & 1) == 0) return -1;
    return static_cast<long>((rep.ptr - 1) / sizeof(void*));
#endif
}

#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace helper {

#if defined(__i386__)

// A 32-bit library's function (on Windows above all) may be __cdecl (the caller takes the arguments off the
// stack) or __stdcall (the function does), and nothing in a plain export name tells which. The
// call goes through a few lines of assembly that push the arguments and put the stack pointer
// back as it was afterwards, so either kind returns to a whole stack. It returns EAX.
extern "C" std::uint32_t helperCallKeepingStack(const void* function, const std::uint32_t* words, std::uint32_t count);

template <typename R, typename... A>
R callExport(void* function, A... arguments)
{
    static_assert(((std::is_pointer_v<A> || std::is_integral_v<A>) && ...), "only pointers and whole numbers are passed");
    std::array<std::uint32_t, 2 * sizeof...(A) + 1> words{};
    std::uint32_t count = 0;
    // Each argument takes four bytes of the stack, a 64-bit number eight, low half first.
    [[maybe_unused]] const auto push = [&](auto argument) {
        if constexpr (sizeof(argument) == 8) {
            std::uint64_t value = 0;
            std::memcpy(&value, &argument, sizeof value);
            words[count++] = std::uint32_t(value);
            words[count++] = std::uint32_t(value >> 32);
        } else if constexpr (std::is_pointer_v<decltype(argument)>) {
            words[count++] = std::uint32_t(reinterpret_cast<std::uintptr_t>(argument));
        } else {
            words[count++] = std::uint32_t(argument);
        }
    };
    (push(arguments), ...);
    const std::uint32_t eax = helperCallKeepingStack(function, words.data(), count);
    if constexpr (std::is_void_v<R>)
        return;
    else if constexpr (std::is_pointer_v<R>)
        return reinterpret_cast<R>(std::uintptr_t(eax));
    else
        return static_cast<R>(eax); // a small return value is the low part of EAX
}

#else

// One calling convention only: the function is called as what it is.
template <typename R, typename... A>
R callExport(void* function, A... arguments)
{
    return reinterpret_cast<R (*)(A...)>(function)(arguments...);
}

#endif

} // namespace helper

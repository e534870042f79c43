#include "helper/CallExport.h"

#if defined(__i386__)
// The tests build it for 32-bit Linux too, whose C names have no leading underscore.
#if defined(_WIN32)
#define HELPER_CALL_KEEPING_STACK "_helperCallKeepingStack"
#else
#define HELPER_CALL_KEEPING_STACK "helperCallKeepingStack"
#endif
// helperCallKeepingStack(function, words, count): pushes words[count-1] .. words[0], so that
// words[0] is the first argument, on a stack aligned to 16 bytes, calls the function and takes
// the stack pointer back from the frame, whether the function popped its arguments or not.
// EBX, ESI, EDI and EBP are kept by the function under either convention.
asm(".text\n"
    ".globl " HELPER_CALL_KEEPING_STACK "\n" HELPER_CALL_KEEPING_STACK ":\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %esi\n"
    "    movl 12(%ebp), %esi\n"
    "    movl 16(%ebp), %ecx\n"
    "    leal (,%ecx,4), %edx\n"
    "    movl %esp, %eax\n"
    "    subl %edx, %eax\n"
    "    andl $-16, %eax\n"
    "    addl %edx, %eax\n"
    "    movl %eax, %esp\n"
    "1:  testl %ecx, %ecx\n"
    "    jz 2f\n"
    "    decl %ecx\n"
    "    pushl (%esi,%ecx,4)\n"
    "    jmp 1b\n"
    "2:  call *8(%ebp)\n"
    "    leal -4(%ebp), %esp\n"
    "    popl %esi\n"
    "    popl %ebp\n"
    "    ret\n");
#endif

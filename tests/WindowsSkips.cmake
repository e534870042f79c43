# What of the suite does not run under Wine, and why: this list and nowhere else. Each skipped
# case is named, with its reason, in the output of its test program.

# Test cases, as "Suite.case pattern=reason" (no ";" or "|" in a reason).
set(TACTILUMEN_WINDOWS_SKIPPED_CASES
    "Files.writesThatFailMidway_loseNoEarlierLine=needs a POSIX shell's file-size limit (ulimit -f)"
    "Window.checkBoxCaptions_fitUnderEveryStyle=the offscreen platform has no fonts under Wine (form_test_windows_platform runs it on Wine's display)"
    "Files.writerAsNobody_savesWhereItMayAndTruncatesNothing=needs to drop root's rights (setuid) and Unix permissions"
)

# Whole test programs that are not built for Windows.
set(TACTILUMEN_WINDOWS_SKIPPED_PROGRAMS
    "dialogs_on_x11=places boxes on an X11 display server"
    "capture_e2e=the Linux program on Xvfb (the Windows program has capture_e2e_windows)"
    "signals_e2e=POSIX signals (Windows ends a program by its end-of-session messages: capture_e2e_windows)"
    "fuzz_config=libFuzzer is clang's, built for Linux"
    "fuzz_csv=libFuzzer is clang's, built for Linux"
    "helper_i386_test=the helper's serving built for 32-bit Linux under qemu (simulator_test runs the 32-bit helper itself)"
)

list(JOIN TACTILUMEN_WINDOWS_SKIPPED_CASES "|" TACTILUMEN_SKIPPED_ENV)
foreach(entry ${TACTILUMEN_WINDOWS_SKIPPED_PROGRAMS})
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 program)
    list(GET parts 1 reason)
    add_test(NAME ${program} COMMAND ${CMAKE_COMMAND} -E echo "skipped under Wine: ${reason}")
    set_tests_properties(${program} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped under Wine")
endforeach()

# What a Windows build needs beside the program, so that its folder runs on a machine with no Qt
# and no mingw-w64: Qt's libraries and two plug-ins, libcurl and the compiler's runtime.

# The compiler's own runtime libraries, found where the compiler finds its libraries.
set(TACTILUMEN_MINGW_RUNTIME)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
        message(FATAL_ERROR "The mingw-w64 runtime library ${dll} was not found")
    endif()
    list(APPEND TACTILUMEN_MINGW_RUNTIME ${found})
endforeach()

set(TACTILUMEN_WINDOWS_LIBRARIES
    $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets> $<TARGET_FILE:Qt6::Network>
    $<TARGET_FILE:CURL::libcurl> ${TACTILUMEN_MINGW_RUNTIME})
set(TACTILUMEN_WINDOWS_PLATFORM_PLUGIN $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>)
set(TACTILUMEN_WINDOWS_STYLE_PLUGIN $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>)
# Qt's own texts (the boxes' buttons, the edit menus) in Portuguese; the file is the same on
# every platform, and Qt looks for it in translations/ beside its core library.
set(TACTILUMEN_QT_TRANSLATION /usr/share/qt6/translations/qtbase_pt_BR.qm)
if(NOT EXISTS ${TACTILUMEN_QT_TRANSLATION})
    message(FATAL_ERROR "${TACTILUMEN_QT_TRANSLATION} is missing (Debian package qt6-translations-l10n)")
endif()

# Copies them beside the target after every build of it.
function(tactilumen_deploy_windows_runtime target)
    set(dir $<TARGET_FILE_DIR:${target}>)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TACTILUMEN_WINDOWS_LIBRARIES} ${dir}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/platforms ${dir}/styles ${dir}/translations
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TACTILUMEN_WINDOWS_PLATFORM_PLUGIN} ${dir}/platforms
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TACTILUMEN_WINDOWS_STYLE_PLUGIN} ${dir}/styles
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TACTILUMEN_QT_TRANSLATION} ${dir}/translations
        COMMAND_EXPAND_LISTS VERBATIM)
endfunction()

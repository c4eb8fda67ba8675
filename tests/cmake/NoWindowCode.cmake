# Fails when a program carries window code: the framework's component classes or its X11 window
# system among its symbols, a call into Xlib, or the X libraries among what it loads.
#   cmake -DPROGRAM=<executable> -P this file
# A program without symbols (stripped) fails too, since nothing could then be checked.
execute_process(COMMAND nm -C "${PROGRAM}"
    RESULT_VARIABLE result OUTPUT_VARIABLE symbols ERROR_VARIABLE problem)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm could not read ${PROGRAM}: ${problem}")
endif()
if(NOT symbols MATCHES "juce::String::")
    message(FATAL_ERROR "${PROGRAM} has no framework symbols to check (stripped?)")
endif()

set(found "")
foreach(pattern IN ITEMS "juce::Component::[^\n]*" "juce::XWindowSystem[^\n]*" "juce::TopLevelWindow[^\n]*"
                         " XOpenDisplay[^\n]*")
    string(REGEX MATCHALL "${pattern}" matches "${symbols}")
    list(LENGTH matches count)
    if(count GREATER 0)
        list(GET matches 0 example)
        string(APPEND found "  ${count} symbols like ${example}\n")
    endif()
endforeach()

execute_process(COMMAND ldd "${PROGRAM}" OUTPUT_VARIABLE libraries RESULT_VARIABLE result)
if(result EQUAL 0 AND libraries MATCHES "libX11|libxcb|libXext|libgtk")
    string(REGEX MATCHALL "lib(X11|xcb|Xext|gtk)[^ ]*" names "${libraries}")
    string(APPEND found "  loads ${names}\n")
endif()

if(NOT found STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} carries window code:\n${found}")
endif()

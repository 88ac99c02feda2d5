# Writes the web page into the site: the page's and the worker's bundled scripts put in, and the
# size of the module it loads, so the page can show how much of it has come even when the server
# compresses it and so gives another length.
# Called as: cmake -DINPUT=index.html -DWASM=release.wasm -DSTART_SCRIPT=start.bundle.js
#                  -DPAGE_SCRIPT=page.bundle.js -DMACHINE_SCRIPT=machine.bundle.js
#                  -DOUTPUT=site/index.html -P web_page.cmake
file(SIZE "${WASM}" wasm_bytes)
file(READ "${INPUT}" page)
foreach(part START_SCRIPT PAGE_SCRIPT MACHINE_SCRIPT)
    file(READ "${${part}}" script)
    string(STRIP "${script}" script)
    # Inside a script element the HTML parser ends the script at "</script" and changes its ways
    # at "<!--", whatever the JavaScript means by them.
    string(TOLOWER "${script}" lower)
    string(FIND "${lower}" "</script" closing)
    string(FIND "${lower}" "<!--" comment)
    if(NOT closing EQUAL -1 OR NOT comment EQUAL -1)
        message(FATAL_ERROR "${${part}}: holds </script or <!--, which would break the page it goes into")
    endif()
    string(REPLACE "@${part}@" "${script}" page "${page}")
endforeach()
string(REPLACE "@RELEASE_WASM_BYTES@" "${wasm_bytes}" page "${page}")
file(WRITE "${OUTPUT}.tmp" "${page}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

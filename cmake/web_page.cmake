# Writes the web page into the site: its two bundled scripts put in, and the
# size of the module it loads, so the page can show how much of it has come even when the server
# compresses it and so gives another length.
# Then the files that let it install and play offline go beside it: the manifest, its icon and
# the service worker, whose cache is named by the hash of all the site's files, so that a new
# build is a new worker that fetches them anew.
# Called as: cmake -DINPUT=index.html -DWASM=release.wasm -DSTART_SCRIPT=start.bundle.js
#                  -DPAGE_SCRIPT=page.bundle.js
#                  -DOUTPUT=site/index.html -DWEB_DIR=web -P web_page.cmake
file(SIZE "${WASM}" wasm_bytes)
file(READ "${INPUT}" page)
foreach(part START_SCRIPT PAGE_SCRIPT)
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
get_filename_component(site "${OUTPUT}" DIRECTORY)
file(WRITE "${OUTPUT}.tmp" "${page}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

set(hashed "")
foreach(name manifest.webmanifest icon.svg)
    configure_file("${WEB_DIR}/${name}" "${site}/${name}" COPYONLY)
endforeach()
foreach(name index.html release.js release.wasm manifest.webmanifest icon.svg)
    file(SHA256 "${site}/${name}" sum)
    string(APPEND hashed "${sum} ${name}\n")
endforeach()
string(SHA256 site_hash "${hashed}")
string(SUBSTRING "${site_hash}" 0 16 site_hash)
file(READ "${WEB_DIR}/sw.js" worker)
string(REPLACE "@SITE_HASH@" "${site_hash}" worker "${worker}")
file(WRITE "${site}/sw.js.tmp" "${worker}")
file(RENAME "${site}/sw.js.tmp" "${site}/sw.js")

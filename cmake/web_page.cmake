# Writes the web page into the site with the size of the module it loads, so the page can show
# how much of it has come even when the server compresses it and so gives another length.
# Called as: cmake -DINPUT=index.html -DWASM=release.wasm -DOUTPUT=site/index.html -P web_page.cmake
file(SIZE "${WASM}" wasm_bytes)
file(READ "${INPUT}" page)
string(REPLACE "@RELEASE_WASM_BYTES@" "${wasm_bytes}" page "${page}")
file(WRITE "${OUTPUT}.tmp" "${page}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

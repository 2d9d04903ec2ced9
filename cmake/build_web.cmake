# Turns the placeholder client into a built file set (index.html + content-hashed
# assets) and embeds it. Arguments: SRC, DIST, EMBED, OUT.
file(REMOVE_RECURSE "${DIST}")
file(MAKE_DIRECTORY "${DIST}/assets")
file(SHA256 "${SRC}/app.js" js_hash)
file(SHA256 "${SRC}/app.css" css_hash)
string(SUBSTRING "${js_hash}" 0 8 js_hash)
string(SUBSTRING "${css_hash}" 0 8 css_hash)
set(JS_NAME "index-${js_hash}.js")
set(CSS_NAME "index-${css_hash}.css")
file(COPY_FILE "${SRC}/app.js" "${DIST}/assets/${JS_NAME}")
file(COPY_FILE "${SRC}/app.css" "${DIST}/assets/${CSS_NAME}")
configure_file("${SRC}/index.html.in" "${DIST}/index.html" @ONLY)
execute_process(COMMAND "${EMBED}" "${OUT}" webFiles "${DIST}" index.html "assets/${JS_NAME}"
                        "assets/${CSS_NAME}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "embedding the web client failed")
endif()

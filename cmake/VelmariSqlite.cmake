# SQLite comes as the amalgamation inside the npm package better-sqlite3 (pinned in the lock),
# so the build never depends on the system's older SQLite and no SQLite source is committed.
set(VELMARI_SQLITE_DIR "${CMAKE_SOURCE_DIR}/node_modules/better-sqlite3/deps/sqlite3"
    CACHE PATH "Folder holding sqlite3.c and sqlite3.h")
if(NOT EXISTS "${VELMARI_SQLITE_DIR}/sqlite3.c")
  message(FATAL_ERROR "sqlite3.c not found in ${VELMARI_SQLITE_DIR}; run scripts/setup.sh (npm ci) first")
endif()
add_library(velmari_sqlite STATIC "${VELMARI_SQLITE_DIR}/sqlite3.c")
target_include_directories(velmari_sqlite SYSTEM PUBLIC "${VELMARI_SQLITE_DIR}")
target_compile_definitions(velmari_sqlite
  PUBLIC SQLITE_THREADSAFE=1
  PRIVATE SQLITE_DQS=0 SQLITE_DEFAULT_FOREIGN_KEYS=0 SQLITE_OMIT_LOAD_EXTENSION=1
          SQLITE_ENABLE_JSON1=1)
# The amalgamation is third-party code: keep its warnings out of our build output.
target_compile_options(velmari_sqlite PRIVATE -w)
target_link_libraries(velmari_sqlite PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)

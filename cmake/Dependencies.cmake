find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS json url)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(LibXml2 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(fmt REQUIRED)
find_package(GTest REQUIRED)
find_package(Freetype REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBGSF REQUIRED IMPORTED_TARGET libgsf-1)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(LIBCRYPT REQUIRED IMPORTED_TARGET libxcrypt)
find_library(QRCODEGEN_LIB NAMES qrcodegencpp REQUIRED)
find_path(QRCODEGEN_INCLUDE NAMES qrcodegen.hpp PATH_SUFFIXES qrcodegencpp qrcodegen REQUIRED)
find_library(DATE_TZ_LIB NAMES date-tz REQUIRED)
# The backend program's allocator: it keeps per-thread caches without
# locks and gives freed pages back from a background thread of its own.
find_library(JEMALLOC_LIB NAMES jemalloc REQUIRED)

# SQLCipher 4 from the pinned amalgamation fetched by scripts/setup.sh.
set(SQLCIPHER_DIR ${CMAKE_SOURCE_DIR}/third_party/sqlcipher)
if(NOT EXISTS ${SQLCIPHER_DIR}/sqlite3.c)
  message(FATAL_ERROR "SQLCipher amalgamation missing: run scripts/setup.sh")
endif()
add_library(sqlcipher STATIC ${SQLCIPHER_DIR}/sqlite3.c)
target_include_directories(sqlcipher SYSTEM PUBLIC ${SQLCIPHER_DIR})
target_compile_definitions(sqlcipher
  PRIVATE
    _GNU_SOURCE
    SQLITE_TEMP_STORE=2
    SQLITE_EXTRA_INIT=sqlcipher_extra_init
    SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown
    SQLITE_ENABLE_FTS5
    SQLITE_ENABLE_RTREE
    SQLITE_OMIT_TRUNCATE_OPTIMIZATION
    SQLITE_THREADSAFE=1
    # Speed only: no global allocator statistics (and their lock), alloca for
    # scratch space, no shared-cache or deprecated interfaces (none is used).
    SQLITE_DEFAULT_MEMSTATUS=0
    SQLITE_USE_ALLOCA
    SQLITE_OMIT_SHARED_CACHE
    SQLITE_OMIT_DEPRECATED
  PUBLIC
    SQLITE_HAS_CODEC
    SQLCIPHER_CRYPTO_OPENSSL)
target_compile_options(sqlcipher PRIVATE -w -include stdint.h -O2)
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
set_target_properties(sqlcipher PROPERTIES POSITION_INDEPENDENT_CODE ON)

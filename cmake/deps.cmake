# Every library comes from a Debian package (scripts/install-deps); nothing is fetched here.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS url)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(GTest REQUIRED)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)

# qrcodegen ships no pkg-config file on every release; find the header and library directly.
find_path(QRCODEGEN_INCLUDE_DIR qrcodegen.hpp PATH_SUFFIXES qrcodegen qrcodegencpp REQUIRED)
find_library(QRCODEGEN_LIBRARY NAMES qrcodegencpp REQUIRED)
add_library(korvel_qrcodegen INTERFACE)
target_include_directories(korvel_qrcodegen INTERFACE ${QRCODEGEN_INCLUDE_DIR})
target_link_libraries(korvel_qrcodegen INTERFACE ${QRCODEGEN_LIBRARY})

# kainjow mustache is a single header.
find_path(MUSTACHE_INCLUDE_DIR kainjow/mustache.hpp REQUIRED)
add_library(korvel_mustache INTERFACE)
target_include_directories(korvel_mustache INTERFACE ${MUSTACHE_INCLUDE_DIR})

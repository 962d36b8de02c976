# The message catalogue: its tables and the AppLocalizations class are generated from the data in
# src/l10n/data by l10ngen at build time, so nothing is read at run time. Included by
# app/CMakeLists.txt after the App target exists (custom command outputs must be used in the
# directory that declares them).
add_executable(l10ngen ${CMAKE_CURRENT_SOURCE_DIR}/tools/l10ngen/l10ngen.cpp)
target_link_libraries(l10ngen PRIVATE nlohmann_json::nlohmann_json)
set_target_properties(l10ngen PROPERTIES AUTOMOC OFF)
# A tool that runs once over a few small files, and App's sources wait for its output: compiled
# without optimisation or debug information it is ready in a fraction of the time.
target_compile_options(l10ngen PRIVATE -O0 -g0)

set(L10N_DATA_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src/l10n/data)
set(L10N_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(L10N_GENERATED
  ${L10N_GENERATED_DIR}/l10n/app_localizations.h
  ${L10N_GENERATED_DIR}/l10n/app_localizations_members.cpp
  ${L10N_GENERATED_DIR}/l10n/message_tables.cpp)

add_custom_command(
  OUTPUT ${L10N_GENERATED}
  COMMAND l10ngen ${L10N_DATA_DIR} ${L10N_GENERATED_DIR}
  DEPENDS l10ngen
    ${L10N_DATA_DIR}/schema.json ${L10N_DATA_DIR}/en.json ${L10N_DATA_DIR}/ja.json
    ${L10N_DATA_DIR}/ru.json ${L10N_DATA_DIR}/zh_CN.json
  COMMENT "Generating the message catalogue"
  VERBATIM)

target_sources(App PRIVATE ${L10N_GENERATED})
target_include_directories(App PUBLIC ${L10N_GENERATED_DIR})

# kst_library(NAME DEPS ...): one static library of every .cpp/.c below the calling folder.
# A folder with no sources yet gives an interface library so dependants still link.
function(kst_library name)
  cmake_parse_arguments(A "" "" "DEPS;INCLUDES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    set(vis PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(vis INTERFACE)
  endif()
  target_include_directories(${name} ${vis} ${PROJECT_SOURCE_DIR} ${A_INCLUDES})
  target_link_libraries(${name} ${vis} ${A_DEPS})
endfunction()

# kst_unity(TARGET): the target's files are compiled eight at a time, one file including the next.
# Most of a library file's compile time goes to the inline and template code of the headers it
# shares with its neighbours (the sanitizers' instrumentation above all), and a batch compiles that
# once. Names at file scope (static, anonymous namespace, macros, using-directives) are therefore
# seen by the later files of the same batch: keep them distinct within a folder, since a helper of
# the same name and another signature would overload the other file's helper without any error.
# A file that cannot share a batch carries the source property SKIP_UNITY_BUILD_INCLUSION.
function(kst_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # A class of one batched file with a member of another's anonymous-namespace type is taken for
  # one declared in a header.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# Every library of ours, for executables and tests that may use any of them.
set(KST_ALL_LIBS kst_game kst_engine kst_mise kst_platform kst_sqrat kst_squirrel kst_port
    CACHE INTERNAL "")

# kst_export_vm_api(TARGET): the executable offers the VM's C API (sq_*, sqstd_*) to the shared
# libraries it loads, so that a plug-in calls into the program's own VM instead of carrying a second
# one. The whole VM is linked in, since a plug-in may call what the program itself never does, and
# only those names are exported, which keeps the dynamic symbol table small.
function(kst_export_vm_api target)
  # Whole, ahead of the objects: later mentions of the archive through the other libraries then
  # find nothing left to add. (CMake's WHOLE_ARCHIVE feature would mark every repeat of it in the
  # link line, which defines each function twice.)
  target_link_options(${target} PRIVATE
                      "SHELL:-Wl,--whole-archive $<TARGET_FILE:kst_squirrel> -Wl,--no-whole-archive")
  set(list ${PROJECT_SOURCE_DIR}/cmake/VmExports.list)
  target_link_options(${target} PRIVATE "LINKER:--dynamic-list=${list}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${list})
endfunction()

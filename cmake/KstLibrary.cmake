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

# Every library of ours, for executables and tests that may use any of them.
set(KST_ALL_LIBS kst_game kst_engine kst_mise kst_platform kst_sqrat kst_squirrel kst_port
    CACHE INTERNAL "")

# Link-time optimisation of the program ostxslt in a Release build with g++.
#
# A short transform (a stylesheet compiled and run over a small document in a
# few milliseconds) spends much of its time fetching code: the compiler,
# seeing the whole program at the link, inlines across the libraries and
# drops what no caller reaches, which shortened such runs by 2-10 %.
#
# Every object carries both the compiler's intermediate form and ordinary
# code (-ffat-lto-objects): ostxslt, whose target sets the property
# OST_LINK_TIME_OPTIMISED, is optimised at its link; the test programs and the
# generators link the ordinary code at once (-fno-lto), as without this option,
# so that the many test links stay quick. The end-to-end tests run the program
# users run. The training build of a profile (cmake/OstProfile.cmake) links no
# program it keeps and stays without it.
option(OST_LINK_TIME_OPTIMISED "Optimise ostxslt at its link in a Release build with g++" ON)

if(OST_LINK_TIME_OPTIMISED AND NOT OST_PROFILE_GENERATE AND CMAKE_BUILD_TYPE STREQUAL "Release" AND
   CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-flto=auto -ffat-lto-objects)
  add_link_options("$<IF:$<BOOL:$<TARGET_PROPERTY:OST_LINK_TIME_OPTIMISED>>,-flto=auto,-fno-lto>")
endif()

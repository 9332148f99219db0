# `cmake --install` (and `make install`): the three programs in bin/, the
# shipped templates in share/vell/templates. The programs look for
# templates/ beside this installation when the working directory has none.
foreach(app server vellprint vellstat)
  if(TARGET ${app})
    install(TARGETS ${app} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(DIRECTORY templates/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vell/templates)
if(EXISTS ${CMAKE_SOURCE_DIR}/assets)
  install(DIRECTORY assets/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vell/assets)
endif()

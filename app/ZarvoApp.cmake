# The program's start-up: the core's application object and file operations (QtCore, in
# every build), and, with widgets, the library ZarvoApp and the program `zarvo`.
# Included after app/CMakeLists.txt has defined ZarvoAppCore.
target_sources(ZarvoAppCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/workspace/ZVApplication.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspace/ZVWorkspaceFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspace/ZVWorkspaceMenu.cpp)

if(ZARVO_CORE_ONLY)
  return()
endif()

zarvo_library(ZarvoApp AUTOMOC
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/workspace/ui/ZarvoApp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace/ui/ZVQtApplication.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace/ui/ZVApplicationDelegate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace/ui/ZVResponderChain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace/ui/ZVSingleInstance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace/ui/ZVWorkspaceWindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace/ui/ZVTransportControls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace/ui/ZVFilesTableModel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace/ui/ZVBarHeaderView.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace/ui/ZVSplitView.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace/ui/ZVImages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace/ui/ZVEntryStatusCell.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace/ui/ZVFilesTable.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace/ui/ZVViewOptions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace/ui/ZVDesktopWorkspace.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace/ui/ZVPreferencesPanel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace/ui/ZVDetailsView.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace/ui/ZVSmartGroupPanel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace/ui/ZVSmartGroupCriteria.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace/ui/ZVOpenPanel.cpp
  LINKS ZarvoAppCore VLBaseUI VLUtilities VLMIDIUI ZarvoDesktop Qt6::Widgets Qt6::Network
  PRIVATE_LINKS ZarvoREX ZarvoAudioUnit Qt6::Svg)
target_include_directories(ZarvoApp PUBLIC ${CMAKE_CURRENT_LIST_DIR}/workspace/ui)
# On the one file that reads them, so that a new version recompiles only it.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/workspace/ui/ZVQtApplication.cpp PROPERTIES
  COMPILE_DEFINITIONS "ZARVO_SHORT_VERSION=\"${ZARVO_SHORT_VERSION}\";ZARVO_BUILD_VERSION=\"${ZARVO_BUILD_VERSION}\"")
# The Output pane's device menu.
target_link_libraries(ZarvoApp PRIVATE VLAudioStreamUI)
# The window chrome's own images (SVG).
qt_add_resources(ZarvoApp_RESOURCES ${CMAKE_CURRENT_LIST_DIR}/ZarvoApp.qrc)
target_sources(ZarvoApp PRIVATE ${ZarvoApp_RESOURCES})

# The build tree is laid out like an installation (bin/, lib/zarvo/, share/zarvo/), so
# the program finds its modules and resources beside it either way.
add_executable(zarvo ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(zarvo PRIVATE ZarvoApp)
set_target_properties(zarvo PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
  INSTALL_RPATH "$ORIGIN/../lib/zarvo")
add_dependencies(zarvo VLMixer)
# The automation host and its bundles come with the program (`make run` builds only zarvo).
add_dependencies(zarvo zarvo-automation)
# The Scripts menu starts the runner beside the program, with the definition it reads.
if(TARGET zarvo-script)
  add_dependencies(zarvo zarvo-script)
endif()
set_target_properties(VLMixer PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/zarvo)
add_custom_command(TARGET zarvo POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${PROJECT_SOURCE_DIR}/resources/Zarvo Scripts"
          "${CMAKE_BINARY_DIR}/share/zarvo/Zarvo Scripts")
# The about panel's documents, from the licence and the list of libraries.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/share/zarvo/legal.pdf ${CMAKE_BINARY_DIR}/share/zarvo/acknowledgments.pdf
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share/zarvo
  COMMAND zarvo-documents ${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/share/zarvo
  DEPENDS zarvo-documents ${PROJECT_SOURCE_DIR}/LICENSE
  COMMENT "About panel documents")
add_custom_target(zarvo_documents DEPENDS ${CMAKE_BINARY_DIR}/share/zarvo/legal.pdf)
add_dependencies(zarvo zarvo_documents)

# Installation: the program, its shared libraries in lib/zarvo (found through its RPATH),
# the mixer module, the scripts folder and the desktop entry.
set(_zarvo_libraries VLBase VLBaseUI VLAudioFile ZarvoAudioUnit ZarvoLV2 ZarvoREX ZarvoResampler ZarvoTimeStretch
    ZarvoDither ZarvoMetadataQuery ZarvoAppCore ZarvoApp ZarvoDesktop ZarvoDesktopCore VLUtilitiesCore VLUtilities)
foreach(_lib IN LISTS _zarvo_libraries)
  if(TARGET ${_lib})
    set_target_properties(${_lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${_lib} LIBRARY DESTINATION lib/zarvo)
  endif()
endforeach()
install(TARGETS zarvo RUNTIME DESTINATION bin)
install(TARGETS VLMixer LIBRARY DESTINATION lib/zarvo)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/resources/Zarvo Scripts" DESTINATION share/zarvo)
install(FILES "${PROJECT_SOURCE_DIR}/resources/zarvo.desktop" DESTINATION share/applications)
install(FILES ${CMAKE_BINARY_DIR}/share/zarvo/legal.pdf ${CMAKE_BINARY_DIR}/share/zarvo/acknowledgments.pdf
  DESTINATION share/zarvo)

# The workflow editor's widgets: action editors, the workflow, the two libraries and the
# progress view.
target_sources(ZarvoApp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/actions/ui/ZVActionBodyView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/actions/ui/ZVActionEditor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/actions/ui/ZVEditContentViews.cpp
  ${CMAKE_CURRENT_LIST_DIR}/actions/ui/ZVWorkflowView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/actions/ui/ZVActionsView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/actions/ui/ZVWorkflowsView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/actions/ui/ZVProgressView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/actions/ui/ZVDesktopNotifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/actions/ui/ZVLevelControls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/actions/ui/ZVLevelContent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/actions/ui/ZVUnitContents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/actions/ui/ZVFormatContent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/actions/ui/ZVTimePitchContent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/actions/ui/ZVConversionContents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/actions/ui/ZVSettingsContents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/actions/ui/ZVExportContents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/actions/ui/ZVDeliveryContents.cpp)
target_include_directories(ZarvoApp PUBLIC ${CMAKE_CURRENT_LIST_DIR}/actions/ui)

# The waveform preview and the workflow's previews over it.
target_sources(ZarvoApp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/workspace/ui/ZVWaveView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspace/ui/ZVWaveViewPreviews.cpp)
target_link_libraries(ZarvoApp PUBLIC VLWaveView)

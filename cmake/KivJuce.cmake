# JUCE's modules compiled once into one static library shared by the
# application and the tests.
find_package(Threads REQUIRED)
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KIV_AUDIOCODECS REQUIRED flac vorbis vorbisenc vorbisfile ogg)
# The codecs are linked in, as JUCE's own copies of them would be: five shared
# libraries fewer to map and relocate at every start (some 60 page faults and
# a millisecond of a start that does nothing else).
set(KIV_AUDIOCODEC_LIBS)
foreach(lib FLAC vorbisenc vorbisfile vorbis ogg)
  find_library(KIV_STATIC_${lib} NAMES lib${lib}.a REQUIRED)
  list(APPEND KIV_AUDIOCODEC_LIBS ${KIV_STATIC_${lib}})
endforeach()

set(KIV_JUCE_DEFINITIONS
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_STANDALONE_APPLICATION=1
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_USE_CURL=1
  JUCE_WEB_BROWSER=1
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  JUCE_INCLUDE_FLAC_CODE=0
  JUCE_INCLUDE_OGGVORBIS_CODE=0
  JUCE_PLUGINHOST_VST=0
  JUCE_PLUGINHOST_VST3=0
  JUCE_PLUGINHOST_LV2=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_USE_XINERAMA=1
  JUCE_DONT_DECLARE_PROJECTINFO=1
  $<$<CONFIG:Debug>:DEBUG=1>
  $<$<NOT:$<CONFIG:Debug>>:NDEBUG=1>)

set(KIV_JUCE_MODULES
  juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
  juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors juce_audio_utils
  juce_cryptography juce_opengl)

add_library(kiv_juce STATIC)
foreach(m ${KIV_JUCE_MODULES})
  target_link_libraries(kiv_juce PRIVATE juce::${m})
  # Headers only for consumers: the module sources are compiled here once.
  target_include_directories(kiv_juce SYSTEM PUBLIC $<TARGET_PROPERTY:juce::${m},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(kiv_juce PUBLIC $<TARGET_PROPERTY:juce::${m},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()
target_compile_definitions(kiv_juce PUBLIC ${KIV_JUCE_DEFINITIONS})
target_link_libraries(kiv_juce
  PRIVATE juce::juce_recommended_config_flags
  PUBLIC juce::pkgconfig_juce_graphics_LINUX_DEPS juce::pkgconfig_juce_audio_devices_LINUX_DEPS
         rt GL
         juce::pkgconfig_JUCE_BROWSER_LINUX_DEPS
         juce::pkgconfig_JUCE_IMG_LINUX_DEPS ${KIV_AUDIOCODEC_LIBS} m Threads::Threads ${CMAKE_DL_LIBS})
# libcurl and the thirty libraries it pulls in are opened on the first web
# request instead of at every start (they were most of the dynamic linking).
target_compile_definitions(kiv_juce PRIVATE JUCE_LOAD_CURL_SYMBOLS_LAZILY=1)
target_include_directories(kiv_juce SYSTEM PRIVATE
  $<TARGET_PROPERTY:juce::pkgconfig_JUCE_CURL_LINUX_DEPS,INTERFACE_INCLUDE_DIRECTORIES>)

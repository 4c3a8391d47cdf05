# Run by `cmake --install`: the command link and the desktop entry, for the prefix given at install time.
# ZM_BINDIR, ZM_DATADIR, ZM_APP_ID and ZM_COMMAND_TARGET are set by the install rules before this runs.
set(_prefix "${CMAKE_INSTALL_PREFIX}")
# The entry names the command inside double quotes, where these characters would need escapes of their own.
foreach(_c "\"" "`" "$" "%" "\\" "\n")
  string(FIND "${_prefix}" "${_c}" _at)
  if(NOT _at EQUAL -1)
    message(FATAL_ERROR "A desktop entry cannot name a program under this prefix: ${_prefix}")
  endif()
endforeach()

set(_bin "$ENV{DESTDIR}${_prefix}/${ZM_BINDIR}")
file(MAKE_DIRECTORY "${_bin}")
message(STATUS "Installing: ${_bin}/zumak")
file(REMOVE "${_bin}/zumak")
file(CREATE_LINK "${ZM_COMMAND_TARGET}" "${_bin}/zumak" SYMBOLIC)

set(_command "${_prefix}/${ZM_BINDIR}/zumak")
set(_apps "$ENV{DESTDIR}${_prefix}/${ZM_DATADIR}/applications")
file(MAKE_DIRECTORY "${_apps}")
message(STATUS "Installing: ${_apps}/${ZM_APP_ID}.desktop")
file(WRITE "${_apps}/${ZM_APP_ID}.desktop" "[Desktop Entry]
Type=Application
Name=Zumak
Comment=Files, photos and media of your Zumak device
Exec=\"${_command}\"
TryExec=${_command}
Icon=${ZM_APP_ID}
Terminal=false
Categories=Network;FileTransfer;
StartupNotify=true
StartupWMClass=zumak
")

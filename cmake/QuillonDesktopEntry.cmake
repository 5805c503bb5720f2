# Run by `cmake --install` (cmake/QuillonInstall.cmake): writes the application entry with the
# installed program's path in its Exec line and installs it under share/applications.
cmake_path(ABSOLUTE_PATH QUILLON_INSTALL_BINDIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" OUTPUT_VARIABLE bindir)
set(program "${bindir}/quillon")

# The Exec quoting of the Desktop Entry rules (as AssociateIPA::quoteExecArgument does): \ " ` $
# backslash-escaped and % doubled inside double quotes, then the file's own string escapes.
string(REPLACE "\\" "\\\\" quoted "${program}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(quoted "\"${quoted}\"")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "\n" "\\n" quoted "${quoted}")
string(REPLACE "\t" "\\t" quoted "${quoted}")
string(REPLACE "\r" "\\r" quoted "${quoted}")
set(QUILLON_DESKTOP_EXEC "${quoted}")

# One folder per destination, so that installs into two prefixes at once do not meet.
string(MD5 key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(entry "${QUILLON_DESKTOP_BUILD}/entry-${key}/Varnel.iOS.desktop")
configure_file("${QUILLON_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
file(INSTALL "${entry}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${QUILLON_INSTALL_DATADIR}/applications")

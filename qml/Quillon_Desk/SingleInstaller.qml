import QtQuick
import "./Controls"

// The single installer: the frame alone.
Installer {
}

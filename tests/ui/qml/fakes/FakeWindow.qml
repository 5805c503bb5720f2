import QtQuick

// Stands in for the main window: records every call as a line.
QtObject {
    property var calls: []
    property string fontFamily: ""
    property string storeWebBase: "http://web.test:8999"
    property string storeApiBase: "http://api.test"
    property int width: 960
    property int height: 600
    property bool maximized: false

    function record(line) { calls = calls.concat([line]) }
    function isWindowMax() { return maximized }
    function normalWindow() { record("normalWindow()") }
    function maxWindow() { record("maxWindow()") }
    function moveWindow(dx, dy) { record("moveWindow(" + dx + "," + dy + ")") }
    function resizeWindow(dx, dy) { record("resizeWindow(" + dx + "," + dy + ")") }
    function setCursorShape(id) { record("setCursorShape(" + id + ")") }
    function showDialog(x, y, type) { record("showDialog(" + x + "," + y + "," + type + ")") }
    function showMinimized() { record("showMinimized()") }
    function refreshDevInfo() { record("refreshDevInfo()") }
}

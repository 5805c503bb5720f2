import QtQuick
import QtTest
import "qrc:/qml/Quillon_Desk/Controls"

TestCase {
    id: testCase
    name: "Controls"
    width: 400
    height: 400
    when: windowShown
    visible: true // a TestCase hides itself by default; the controls must be on screen for input

    function child(item, objectName) {
        for (var i = 0; i < item.children.length; ++i) {
            var c = item.children[i]
            if (c.objectName === objectName)
                return c
            var found = child(c, objectName)
            if (found)
                return found
        }
        return null
    }

    Component { id: progressComponent; ProgressBar {} }
    Component { id: buttonComponent; Button {} }
    Component { id: midButtonComponent; MidButton {} }
    Component { id: bigButtonComponent; BigButton {} }
    Component { id: toggleComponent; ToggleButton { highlightBg: "qrc:/qml/Quillon_Desk/Images/ContentPages/Common/operation_bar_highlight.png" } }
    Component { id: checkComponent; CheckBox { width: 180; height: 20; text: "开机自启动" } }
    Component { id: radioComponent; RadioButton { width: 180; height: 20; text: "最小化到托盘" } }
    Component { id: operationComponent
        OperationButton {
            width: 35; height: 25
            highlightBg: "qrc:/qml/Quillon_Desk/Images/ContentPages/Common/operation_bar_highlight.png"
            normalFg: "qrc:/qml/Quillon_Desk/Images/ContentPages/AppManagerPage/start_normal.png"
            hoverFg: "qrc:/qml/Quillon_Desk/Images/ContentPages/AppManagerPage/start_hover.png"
            highlightFg: "qrc:/qml/Quillon_Desk/Images/ContentPages/AppManagerPage/start_highlight.png"
        }
    }
    Component { id: titleComponent; ListViewTitleItem { width: 185; itemName: "应用名" } }
    Component { id: inputComponent; TextInputBox { width: 200; text: "/home/u/VUrodereza" } }
    Component {
        id: scrollComponent
        Item {
            width: 200; height: 200
            property alias flick: flick
            property alias bar: bar
            Flickable {
                id: flick
                width: 185; height: 200
                contentHeight: 400
                boundsBehavior: Flickable.StopAtBounds
            }
            ScrollBar { id: bar; x: 185; height: 136; scrollTarget: flick }
        }
    }
    Component {
        id: flickBoxComponent
        FlickBox {
            width: 200; height: 100
            Rectangle { width: parent.width; height: 80; color: "#F7F7F7" }
            Rectangle { width: parent.width; height: 80; color: "#EFEFEF" }
            Rectangle { width: parent.width; height: 80; color: "#F7F7F7" }
        }
    }
    SignalSpy { id: spy }

    // Fill width = min(p, 100) / 100 x (135 - 4 - 4); label as given.
    function test_progressBar_data() {
        return [
            { tag: "0", progress: 0, fill: false, width: 0, label: "0%" },
            { tag: "50", progress: 50, fill: true, width: 63.5, label: "50%" },
            { tag: "100", progress: 100, fill: true, width: 127, label: "100%" },
            { tag: "150", progress: 150, fill: true, width: 127, label: "150%" },
            { tag: "negative", progress: -5, fill: false, width: 0, label: "-5%" },
        ]
    }
    function test_progressBar(data) {
        var bar = createTemporaryObject(progressComponent, testCase, { progress: data.progress })
        compare(child(bar, "progressFill").visible, data.fill)
        compare(child(bar, "progressFillMiddle").width, data.width)
        compare(child(bar, "progressLabel").text, data.label)
    }

    function test_buttonSizes_data() {
        return [
            { tag: "Button", component: buttonComponent, width: 75, height: 30, text: "刷新" },
            { tag: "MidButton", component: midButtonComponent, width: 73, height: 31, text: "刷新" },
            { tag: "BigButton", component: bigButtonComponent, width: 256, height: 46, text: "刷新" },
        ]
    }
    function test_buttonSizes(data) {
        var button = createTemporaryObject(data.component, testCase)
        compare(button.width, data.width)
        compare(button.height, data.height)
        compare(button.buttonText, data.text)
        compare(button.buttonTextColor, "#ffffff")
    }

    // Looks follow the pointer; clicked() comes on the release after a press, also outside.
    function test_buttonLooksAndClick() {
        var button = createTemporaryObject(buttonComponent, testCase, { x: 50, y: 50 })
        spy.clear()
        spy.signalName = "clicked"
        spy.target = button
        mouseMove(button, 10, 10)
        compare(button.itemStatus, 1)
        verify(child(button, "hoverBackground").visible)
        mousePress(button, 10, 10)
        compare(button.itemStatus, 2)
        verify(child(button, "highlightBackground").visible)
        mouseRelease(button, 10, 10)
        compare(button.itemStatus, 0)
        compare(spy.count, 1)
        mousePress(button, 10, 10)
        mouseRelease(button, 200, 200)
        compare(spy.count, 2)
        mouseMove(button, 300, 300)
        compare(button.itemStatus, 0)
    }

    function test_toggleButton() {
        var toggle = createTemporaryObject(toggleComponent, testCase)
        spy.clear()
        spy.signalName = "userToggled"
        spy.target = toggle
        mouseClick(toggle)
        verify(toggle.toggle)
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], true)
        verify(child(toggle, "toggleBackground").visible)
        compare(child(toggle, "toggleLabel").color, "#ffffff")
        // The owner mirrors the rows: the look changes, no user signal.
        toggle.toggle = false
        compare(spy.count, 1)
        verify(!child(toggle, "toggleBackground").visible)
        mouseClick(toggle)
        compare(spy.count, 2)
        compare(spy.signalArguments[1][0], true)
        toggle.enabled = false
        verify(!toggle.toggle)
        compare(spy.count, 2)
        mouseClick(toggle)
        verify(!toggle.toggle)
    }

    function test_toggleLabelColours() {
        var toggle = createTemporaryObject(toggleComponent, testCase, { x: 20, y: 20 })
        compare(child(toggle, "toggleLabel").color, "#767676")
        mouseMove(toggle, 10, 10)
        compare(child(toggle, "toggleLabel").color, "#e78b4c")
        toggle.toggle = true
        compare(child(toggle, "toggleLabel").color, "#ffffff")
    }

    function test_checkBoxFlipsOnlyOnTheBox() {
        var box = createTemporaryObject(checkComponent, testCase)
        mouseClick(child(box, "checkLabel"))
        verify(!box.isChecked)
        mouseClick(child(box, "checkBox"))
        verify(box.isChecked)
        verify(child(box, "checkMark").visible)
        mouseClick(child(box, "checkBox"))
        verify(!box.isChecked)
    }

    function test_radioButtonOnlyReports() {
        var radio = createTemporaryObject(radioComponent, testCase)
        spy.clear()
        spy.signalName = "clicked"
        spy.target = radio
        mouseClick(child(radio, "radioRing"))
        compare(spy.count, 1)
        verify(!radio.isChecked)
        verify(!child(radio, "radioDot").visible)
        radio.isChecked = true
        verify(child(radio, "radioDot").visible)
        mouseClick(child(radio, "radioLabel"))
        compare(spy.count, 1)
    }

    function test_operationButton() {
        var button = createTemporaryObject(operationComponent, testCase, { x: 20, y: 20 })
        spy.clear()
        spy.signalName = "clicked"
        spy.target = button
        mousePress(button)
        compare(button.buttonStatus, 2)
        verify(child(button, "operationBackground").visible)
        button.enabled = false
        compare(button.buttonStatus, 0)
        verify(!child(button, "operationBackground").visible)
        button.enabled = true
        mouseClick(button)
        compare(spy.count, 1)
    }

    function test_listViewTitleItem() {
        var title = createTemporaryObject(titleComponent, testCase)
        compare(child(title, "titleText").x, 15)
        compare(child(title, "titleText").color, "#76513b")
        spy.clear()
        spy.signalName = "clicked"
        spy.target = title
        mouseClick(title)
        compare(spy.count, 1)
        title.enableClicked = false
        mouseClick(title)
        compare(spy.count, 1)
    }

    function test_textInputBox() {
        var box = createTemporaryObject(inputComponent, testCase)
        compare(box.text, "/home/u/VUrodereza")
        compare(box.fontSize, 14)
        var input = child(box, "textInput")
        compare(input.x, 2)
        verify(input.selectByMouse)
    }

    function test_scrollBarWithFittingContent() {
        var s = createTemporaryObject(scrollComponent, testCase)
        s.flick.contentHeight = 150
        compare(s.bar.blockHeight, s.bar.trackHeight)
        compare(s.bar.blockY, 0)
        mousePress(child(s.bar, "scrollDownButton"))
        mouseRelease(child(s.bar, "scrollDownButton"))
        compare(s.flick.contentY, 0)
        compare(s.bar.blockY, 0)
    }

    function test_scrollBarFollowsContent() {
        var s = createTemporaryObject(scrollComponent, testCase)
        compare(s.bar.trackHeight, 100)
        compare(s.bar.blockHeight, 50)
        s.flick.contentY = 100
        compare(s.bar.blockY, 25)
        compare(child(s.bar, "scrollBlock").y, 18 + 25)
        s.flick.contentY = 200
        compare(s.bar.blockY, 50)
        // The content shrinks to fit: back to the top.
        s.flick.contentHeight = 180
        compare(s.flick.contentY, 0)
        compare(s.bar.blockY, 0)
        compare(s.bar.blockHeight, 100)
    }

    // After the bar grows, the block stays on the track scale, at the end of the content.
    function test_scrollBarHeightChange() {
        var s = createTemporaryObject(scrollComponent, testCase)
        s.flick.contentY = 200
        s.bar.height = 236
        compare(s.bar.blockHeight, 100)
        compare(s.bar.blockY, 100)
        verify(s.bar.blockY + s.bar.blockHeight <= s.bar.trackHeight)
    }

    function test_scrollBarButtonsAndHold() {
        var s = createTemporaryObject(scrollComponent, testCase)
        var down = child(s.bar, "scrollDownButton")
        mousePress(down)
        compare(s.bar.blockY, 2)
        compare(s.flick.contentY, 8)
        mouseRelease(down)
        compare(s.bar.blockY, 2)
        // Held: 10 pixels every 50 ms after the press-and-hold delay, up to the end of the track.
        mousePress(down)
        compare(s.bar.blockY, 4)
        var seen = []
        var watch = function() { seen.push(s.bar.blockY) }
        s.bar.blockYChanged.connect(watch)
        tryCompare(s.bar, "blockY", 50, 5000)
        s.bar.blockYChanged.disconnect(watch)
        mouseRelease(down)
        compare(seen.slice(0, 4), [14, 24, 34, 44])
        compare(s.flick.contentY, 200)
        var up = child(s.bar, "scrollUpButton")
        mousePress(up)
        compare(s.bar.blockY, 48)
        mouseRelease(up)
        // A short press moves once: nothing is left running to move the block later.
        var holding = null
        for (var i = 0; i < s.bar.data.length; ++i) {
            if (s.bar.data[i].objectName === "holdTimer")
                holding = s.bar.data[i]
        }
        verify(holding !== null)
        compare(holding.running, false)
        compare(s.bar.blockY, 48)
    }

    function test_scrollBarDragStaysOnTheTrack() {
        var s = createTemporaryObject(scrollComponent, testCase)
        var block = child(s.bar, "scrollBlock")
        mousePress(block, 7, 10)
        mouseMove(block, 7, 30)
        compare(s.bar.blockY, 20)
        compare(s.flick.contentY, 80)
        mouseMove(block, 7, 400)
        compare(s.bar.blockY, 50)
        compare(s.flick.contentY, 200)
        mouseMove(block, 7, -400)
        compare(s.bar.blockY, 0)
        compare(s.flick.contentY, 0)
        mouseRelease(block, 7, -400)
    }

    function test_flickBoxScrollsItsColumn() {
        var box = createTemporaryObject(flickBoxComponent, testCase)
        var flick = box.flickable
        compare(flick.width, 185)
        tryCompare(flick, "contentHeight", 240)
        compare(flick.maximumFlickVelocity, 30000)
        verify(flick.clip)
        var down = child(box, "scrollDownButton")
        mousePress(down)
        mouseRelease(down)
        verify(flick.contentY > 0)
        flick.contentY = 140
        compare(child(box, "flickBoxScrollBar").blockY, child(box, "flickBoxScrollBar").trackHeight - child(box, "flickBoxScrollBar").blockHeight)
    }
}

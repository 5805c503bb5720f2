import QtQuick
import QtTest
import "fakes"

Item {
    id: root
    width: 960
    height: 600

    FakeWindow { id: window; storeApiBase: feedBase }
    FakeDevInfo { id: devInfo; devName: "Ann's <b>phone</b>" }
    QtObject { id: mobileDeviceManager; property bool isDevConnected: false }
    QtObject { id: settings; property bool isNotRemindCloseDialog: false }
    QtObject { id: userInfo; property string macAddress: "00:1A:2B:3C:4D:5E"; property string partners: "p 1" }
    ListModel { id: downloadingTasksModel }

    Component { id: mainComponent; Loader { source: "qrc:/qml/Quillon_Desk/main.qml" } }

    TestCase {
        id: tc
        name: "MainView"
        when: windowShown

        property var view
        property var main

        function find(item, name) {
            if (!item)
                return null
            if (item.objectName === name)
                return item
            for (var i = 0; i < item.children.length; ++i) {
                var found = find(item.children[i], name)
                if (found)
                    return found
            }
            return null
        }
        function item(name) {
            var top = root
            while (top.parent)
                top = top.parent
            var found = find(top, name)
            verify(found !== null, "no item " + name)
            return found
        }

        function init() {
            window.calls = []
            webWidget.calls = []
            webWidget.curCategory = "all"
            webWidget.progress = 100
            window.maximized = false
            mobileDeviceManager.isDevConnected = false
            settings.isNotRemindCloseDialog = false
            openedUrls.clear()
            view = createTemporaryObject(mainComponent, root)
            tryCompare(view, "status", Loader.Ready)
            main = view.item
        }

        function test_tabsSwitchPages() {
            var container = item("contentContainer")
            mouseClick(item("titleTab2"))
            compare(container.curPage, 2)
            verify(!item("disconnectPage").visible)
            mouseClick(item("titleTab1"))
            compare(container.curPage, 1)
            verify(item("downloadCenterPage").visible)
            mouseClick(item("titleTab0"))
            verify(item("disconnectPage").visible)
            verify(!item("downloadCenterPage").visible)
            // A device attached while the download centre shows changes only the status.
            mouseClick(item("titleTab1"))
            mobileDeviceManager.isDevConnected = true
            verify(item("downloadCenterPage").visible)
            verify(!item("connectedPage").visible)
            mouseClick(item("titleTab0"))
            verify(item("connectedPage").visible)
            verify(!item("disconnectPage").visible)
        }

        function test_searchOpensTheDownloadCentre() {
            var input = item("searchInput")
            compare(input.text, "搜索")
            input.forceActiveFocus()
            compare(input.text, "")
            input.text = "a b"
            keyClick(Qt.Key_Return)
            compare(item("titleBar").curTabIndex, 1)
            compare(item("contentContainer").curPage, 1)
            compare(webWidget.calls[webWidget.calls.length - 1],
                    "Navigate(http://web.test:8999/SearchResult.aspx?SearchKey=<a b>&category=all)")
            // The prompt went for good; an empty search sends an empty key.
            input.focus = false
            input.text = ""
            input.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(webWidget.calls[webWidget.calls.length - 1],
                    "Navigate(http://web.test:8999/SearchResult.aspx?SearchKey=<>&category=all)")
            input.focus = false
            input.text = "搜索"
            input.forceActiveFocus()
            compare(input.text, "搜索")
            input.text = ""
            for (var i = 0; i < 60; ++i)
                keyClick(Qt.Key_A)
            compare(input.text.length, 50)
        }

        function test_detailsFromAWelcomePage() {
            item("disconnectPage").appDetailsClicked("http://web.test:8999/Detail.aspx?id=7&category=all")
            compare(item("titleBar").curTabIndex, 1)
            compare(item("contentContainer").curPage, 1)
            compare(webWidget.calls[webWidget.calls.length - 1],
                    "Navigate(http://web.test:8999/Detail.aspx?id=7&category=all)")
        }

        function test_statusText() {
            var status = item("statusText")
            compare(status.text, "设备未连接")
            mobileDeviceManager.isDevConnected = true
            compare(status.text, "Ann's <b>phone</b> 已连接")
            compare(status.textFormat, Text.PlainText)
            devInfo.devName = "Bob"
            compare(status.text, "Bob 已连接")
            mobileDeviceManager.isDevConnected = false
            compare(status.text, "设备未连接")
            devInfo.devName = "Ann's <b>phone</b>"
        }

        function test_optionsPopupClosesOnAnOutsideClick() {
            var popup = item("optionsPopup")
            verify(!popup.visible)
            mouseClick(item("optionsButton"))
            verify(popup.visible)
            mouseClick(root, 300, 400)
            verify(!popup.visible)
            compare(window.calls, [])
            compare(webWidget.calls.filter(c => c.indexOf("Navigate") === 0), [])
            compare(openedUrls.urls, [])
        }

        function test_optionsEntries_data() {
            return [
                { tag: "settings", entry: "settingsEntry", call: "showDialog(185.5,64,0)", url: "" },
                { tag: "feedback", entry: "feedbackEntry", call: "",
                  url: "http://web.test:8999/UserFeedback.aspx?GUID=00%3A1A%3A2B%3A3C%3A4D%3A5E&Client=pc&Partners=p%201" },
                { tag: "help", entry: "helpEntry", call: "", url: feedBase + "/news/view-34.html" },
                { tag: "about", entry: "aboutEntry", call: "showDialog(185.5,200,1)", url: "" }
            ]
        }
        function test_optionsEntries(data) {
            mouseClick(item("optionsButton"))
            mouseClick(item(data.entry))
            verify(!item("optionsPopup").visible)
            compare(window.calls, data.call === "" ? [] : [data.call])
            compare(openedUrls.urls, data.url === "" ? [] : [data.url])
        }

        function test_maximiseAndRestoreSwap() {
            var maximize = item("maximizeButton")
            var restore = item("restoreButton")
            verify(maximize.visible && !restore.visible)
            // A double click on the bar maximises without swapping the buttons.
            mouseDoubleClickSequence(item("dragArea"), 200, 10)
            compare(window.calls, ["maxWindow()"])
            verify(maximize.visible)
            window.maximized = true
            mouseClick(maximize)
            compare(window.calls, ["maxWindow()", "normalWindow()"])
            verify(maximize.visible)
            window.maximized = false
            mouseClick(maximize)
            verify(!maximize.visible && restore.visible)
            window.maximized = true
            mouseClick(restore)
            verify(maximize.visible && !restore.visible)
            compare(window.calls, ["maxWindow()", "normalWindow()", "maxWindow()", "normalWindow()"])
        }

        function test_menuButtonFiresOnAReleaseOutside() {
            var minimize = item("minimizeButton")
            mousePress(minimize)
            compare(minimize.state, "highlight")
            mouseRelease(root, 400, 400)
            compare(minimize.state, "normal")
            compare(window.calls, ["showMinimized()"])
        }

        function test_closeAsksFirst() {
            mouseClick(item("closeButton"))
            compare(window.calls, ["showDialog(185.5,200,2)"])
        }

        function test_dragMovesTheWindow() {
            var bar = item("dragArea")
            mousePress(bar, 300, 20)
            mouseMove(bar, 310, 15)
            mouseMove(bar, 290, 25)
            mouseRelease(bar, 290, 25)
            mouseMove(bar, 250, 25)
            compare(window.calls, ["moveWindow(10,-5)", "moveWindow(-10,5)"])
        }

        function test_gripResizes() {
            var grip = item("resizeGrip")
            mouseMove(grip, 5, 5)
            mousePress(grip, 5, 5)
            mouseMove(grip, 9, 12)
            mouseRelease(grip, 9, 12)
            mouseMove(root, 400, 300)
            compare(window.calls, ["setCursorShape(2)", "resizeWindow(4,7)", "setCursorShape(0)"])
        }

        function test_deviceType_data() {
            return [
                { tag: "black phone", model: "iPhone 4S", color: "black", type: 1 },
                { tag: "white phone", model: "iPhone 4S", color: "white", type: 2 },
                { tag: "black pad", model: "iPad 2", color: "black", type: 3 },
                { tag: "white pad", model: "iPad mini", color: "white", type: 4 },
                { tag: "pod black", model: "iPod touch", color: "black", type: 5 },
                { tag: "pod Metal", model: "iPod touch", color: "MetalSilver", type: 6 },
                { tag: "pod Metal inside", model: "iPod touch", color: "SilverMetal", type: 5 },
                { tag: "other", model: "Watch", color: "black", type: 1 },
                { tag: "none", model: "", color: "", type: 1 }
            ]
        }
        function test_deviceType(data) {
            devInfo.devModel = data.model
            devInfo.devColor = data.color
            compare(item("connectedPage").deviceType, data.type)
            devInfo.devModel = ""
            devInfo.devColor = ""
        }

        function test_feedReachesBothWelcomePages() {
            var feed = item("contentContainer").children.length // container exists
            var tiles = item("tileRow")
            tryVerify(() => tiles.visible, 5000)
            compare(item("disconnectTile0").appName, "App 0 <b>")
            compare(item("disconnectTile5").appName, "App 5 <b>")
            compare(item("wizardTile0").appName, "App 6 <b>")
            compare(item("wizardTile17").appName, "App 23 <b>")
        }
    }
}

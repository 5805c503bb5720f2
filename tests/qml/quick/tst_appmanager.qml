import QtQuick
import QtTest
import "qrc:/qml/Quillon_Desk/Controls"
import "qrc:/qml/Quillon_Desk/Controls/listrows.js" as Rows

// The app manager's three lists and the status-bar ticker over the recording fakes.
Item {
    id: top
    width: 960
    height: 600

    Component { id: sideItemComponent; LeftSideItem {} }
    Component { id: downloadingComponent; DownloadingBox { width: 785; height: 497; downloadItemModel: downloadingTasksModel } }
    Component { id: downloadedComponent; DownloadedBox { width: 785; height: 497; downloadedItemModel: downloadedAppModel } }
    Component { id: installedComponent; InstalledBox { width: 785; height: 497; installedItemModel: installedAppModel } }
    Component { id: spyComponent; SignalSpy {} }
    Component { id: tickerComponent; DownloadStatusBar { width: 190; height: 20 } }

    function task(name, status, extra) {
        var row = { name: name, appSize: 1024, appIcon: "", appCategory: "游戏", appVersion: "1.0", appAuther: "",
                    status: status, downloadSpeed: 12, downloadLeftTime: "00:01:02", appProgress: 40,
                    isSelected: false, uuid: "{" + name + "}" }
        for (var key in extra)
            row[key] = extra[key]
        return row
    }
    function downloaded(name, status, extra) {
        var row = { name: name, appSize: 2048, appIcon: "", category: "工具", appVersion: "2.0", appAuther: "",
                    progress: 30, status: status, isSelected: false }
        for (var key in extra)
            row[key] = extra[key]
        return row
    }
    function installed(name, status, extra) {
        var row = { name: name, appSize: 4096, appIcon: "", appCurVer: "1.0", appLatestVer: "2.0",
                    appIndentifier: "com.example." + name, status: status, updateStatus: -1, uninstallStatus: 0,
                    isSelected: false }
        for (var key in extra)
            row[key] = extra[key]
        return row
    }

    TestCase {
        id: testCase
        name: "AppManager"
        when: windowShown

        function init() {
            downloadingTasksModel.fill([])
            downloadedAppModel.fill([])
            installedAppModel.fill([])
            installedAppModel.isDataReady = true
            installedAppModel.refreshEnabled = true
            mobileDeviceManager.isDevConnected = true
            ipaInstallInfoModel.setHasAppInstalling(false)
            callLog.clear()
            urlRecorder.clear()
        }

        // Rows appear once the list has laid itself out.
        function row(box, name, index) {
            tryVerify(function () { return findChild(box, name + index) !== null }, 2000, name + index)
            return findChild(box, name + index)
        }
        function rowChild(box, name, index, child) {
            var found = findChild(row(box, name, index), child)
            verify(found, child)
            return found
        }
        function selection(model) {
            var flags = []
            for (var i = 0; i < model.rowCount(); ++i)
                flags.push(model.role(i, "isSelected"))
            return flags
        }

        // ---- Texts

        // Size texts of the three kinds of row: 1024-based, a unit changes at 900, 64-bit sizes.
        function test_sizeText_data() {
            return [
                { tag: "zero", size: 0, text: "0B", installed: "正在计算" },
                { tag: "negative", size: -1, text: "-1B", installed: "正在计算" },
                { tag: "512 bytes", size: 512, text: "512B", installed: "512B" },
                { tag: "899 bytes", size: 899, text: "899B", installed: "899B" },
                { tag: "900 bytes", size: 900, text: "0.88KB", installed: "0.88KB" },
                { tag: "1023 bytes", size: 1023, text: "1.00KB", installed: "1.00KB" },
                { tag: "1536 bytes", size: 1536, text: "1.50KB", installed: "1.50KB" },
                { tag: "900 KB", size: 921600, text: "0.88MB", installed: "0.88MB" },
                { tag: "1 MB", size: 1048576, text: "1.00MB", installed: "1.00MB" },
                { tag: "3 GiB", size: 3221225472, text: "3.00GB", installed: "3.00GB" },
                { tag: "above 4 GiB", size: 6442450944, text: "6.00GB", installed: "6.00GB" },
            ]
        }
        function test_sizeText(data) {
            downloadingTasksModel.fill([top.task("a", 1, { appSize: data.size })])
            downloadedAppModel.fill([top.downloaded("a", 100, { appSize: data.size })])
            installedAppModel.fill([top.installed("a", 0, { appSize: data.size })])
            var downloading = createTemporaryObject(downloadingComponent, top)
            var downloadedBox = createTemporaryObject(downloadedComponent, top)
            var installedBox = createTemporaryObject(installedComponent, top)
            compare(rowChild(downloading, "downloadingRow", 0, "appSize").text, data.text)
            compare(rowChild(downloadedBox, "downloadedRow", 0, "appSize").text, data.text)
            compare(rowChild(installedBox, "installedRow", 0, "appSize").text, data.installed)
        }

        function test_iconSource_data() {
            return [
                { tag: "store address", icon: "http://127.0.0.1:8999/icons/1.png", source: "http://127.0.0.1:8999/icons/1.png" },
                { tag: "file address", icon: "file:///cache/a.png", source: "file:///cache/a.png" },
                { tag: "bare path", icon: "/tmp/a b#1.png", source: "file:///tmp/a%20b%231.png" },
                { tag: "no icon address", icon: "file:///", source: "fallback" },
                { tag: "empty", icon: "", source: "fallback" },
                { tag: "undefined", icon: undefined, source: "fallback" },
            ]
        }
        function test_iconSource(data) {
            compare(Rows.iconSource(data.icon, "fallback"), data.source)
        }

        // ---- Side list

        function test_badge_data() {
            return [
                { tag: "none", count: 0, shown: false, middle: 0 },
                { tag: "5", count: 5, shown: true, middle: 0 },
                { tag: "10", count: 10, shown: true, middle: 0 },
                { tag: "11", count: 11, shown: true, middle: 4 },
                { tag: "100", count: 100, shown: true, middle: 4 },
                { tag: "101", count: 101, shown: true, middle: 8 },
            ]
        }
        function test_badge(data) {
            var item = createTemporaryObject(sideItemComponent, top, { itemName: "下载中", itemCount: data.count })
            compare(findChild(item, "sideItemBadge").visible, data.shown)
            compare(findChild(item, "sideItemBadgeMiddle").width, data.middle)
            if (data.shown)
                compare(findChild(item, "sideItemCount").text, String(data.count))
        }

        function test_sideItemStates() {
            var item = createTemporaryObject(sideItemComponent, top, { itemName: "已下载" })
            var selected = createTemporaryObject(spyComponent, top, { target: item, signalName: "itemSelected" })
            mouseMove(item, 20, 10)
            compare(item.state, "hovered")
            mouseClick(item, 20, 10)
            compare(item.state, "selected")
            compare(selected.count, 1)
            mouseMove(item, 20, 40)
            compare(item.state, "selected")
        }

        // ---- Downloading list

        function test_operationColumn_data() {
            return [
                { tag: "waiting", status: 0, button: false, speed: false, line: "等待中" },
                { tag: "downloading", status: 1, button: false, speed: true, line: "" },
                { tag: "failed", status: 2, button: true, text: "重新下载", call: "restartTask(0)", speed: false, line: "下载失败" },
                { tag: "paused", status: 3, button: true, text: "继续下载", call: "continueTask(0)", speed: false, line: "已暂停" },
                { tag: "done", status: 4, button: true, text: "重新下载", call: "restartTask(0)", speed: false, line: "" },
            ]
        }
        function test_operationColumn(data) {
            downloadingTasksModel.fill([top.task("a", data.status)])
            var box = createTemporaryObject(downloadingComponent, top)
            var button = rowChild(box, "downloadingRow", 0, "operationButton")
            compare(button.visible, data.button)
            compare(rowChild(box, "downloadingRow", 0, "speed").visible, data.speed)
            compare(rowChild(box, "downloadingRow", 0, "leftTime").visible, data.status === 1)
            compare(rowChild(box, "downloadingRow", 0, "statusLine").visible, data.line !== "")
            if (data.speed)
                compare(rowChild(box, "downloadingRow", 0, "speed").text, "12KB/S")
            if (data.line !== "")
                compare(rowChild(box, "downloadingRow", 0, "statusText").text, data.line)
            if (data.button) {
                compare(button.buttonText, data.text)
                mouseClick(button)
                verify(callLog.contains(data.call), callLog.lines.join(" "))
            }
        }

        function test_downloadingRowTexts() {
            downloadingTasksModel.fill([top.task("<b>名字</b>", 1, { appSize: 3221225472, appCategory: "<i>x</i>" })])
            var box = createTemporaryObject(downloadingComponent, top)
            var name = rowChild(box, "downloadingRow", 0, "appName")
            compare(name.text, "<b>名字</b>")
            compare(name.textFormat, Text.PlainText)
            compare(rowChild(box, "downloadingRow", 0, "appCategory").textFormat, Text.PlainText)
            compare(rowChild(box, "downloadingRow", 0, "appSize").text, "3.00GB")
            compare(rowChild(box, "downloadingRow", 0, "leftTime").text, "00:01:02")
        }

        // Waiting rows are paused first, then the others in row order.
        function test_pauseOrder() {
            downloadingTasksModel.fill([top.task("a", 1), top.task("b", 1), top.task("c", 1), top.task("d", 0)])
            var box = createTemporaryObject(downloadingComponent, top)
            mouseClick(row(box, "downloadingRow", 1), 300, 30)
            mouseClick(row(box, "downloadingRow", 3), 300, 30, Qt.LeftButton, Qt.ControlModifier)
            callLog.clear()
            mouseClick(findChild(box, "pauseButton"))
            compare(callLog.lines, ["pauseTask(3)", "pauseTask(1)"])
        }

        function test_continueOrder() {
            downloadingTasksModel.fill([top.task("a", 3), top.task("b", 2), top.task("c", 3)])
            var box = createTemporaryObject(downloadingComponent, top)
            mouseClick(row(box, "downloadingRow", 2), 300, 30)
            mouseClick(row(box, "downloadingRow", 0), 300, 30, Qt.LeftButton, Qt.ControlModifier)
            callLog.clear()
            mouseClick(findChild(box, "continueButton"))
            compare(callLog.lines, ["continueTask(0)", "continueTask(2)"])
        }

        // The rows leave the list before the manager hears of any of them; waiting ones first.
        function test_removeOrder() {
            downloadingTasksModel.fill([top.task("a", 1), top.task("b", 2), top.task("c", 1), top.task("d", 0)])
            var box = createTemporaryObject(downloadingComponent, top)
            mouseClick(row(box, "downloadingRow", 1), 300, 30)
            mouseClick(row(box, "downloadingRow", 3), 300, 30, Qt.LeftButton, Qt.ControlModifier)
            callLog.clear()
            mouseClick(findChild(box, "deleteButton"))
            compare(callLog.lines, ["removeTask(1)", "removeTask(2)",
                                    "downloadManager.removeTask({d})", "downloadManager.removeTask({b})"])
            compare(downloadingTasksModel.taskCount, 2)
            compare(downloadingTasksModel.getName(0), "a")
            compare(downloadingTasksModel.getName(1), "c")
        }

        function test_openFolder() {
            downloadingTasksModel.fill([top.task("a", 1)])
            var box = createTemporaryObject(downloadingComponent, top)
            mouseClick(findChild(box, "folderButton"))
            compare(urlRecorder.opened, [downloadManager.getDownloadPath()])
        }

        // Click, Ctrl-click and the select-all button, on each of the three lists.
        function test_selection_data() {
            return [
                { tag: "downloading", component: downloadingComponent, model: downloadingTasksModel, row: "downloadingRow",
                  rows: [top.task("a", 1), top.task("b", 1), top.task("c", 1)] },
                { tag: "downloaded", component: downloadedComponent, model: downloadedAppModel, row: "downloadedRow",
                  rows: [top.downloaded("a", 100), top.downloaded("b", 100), top.downloaded("c", 100)] },
                { tag: "installed", component: installedComponent, model: installedAppModel, row: "installedRow",
                  rows: [top.installed("a", 0), top.installed("b", 0), top.installed("c", 0)] },
            ]
        }
        function test_selection(data) {
            data.model.fill(data.rows)
            var box = createTemporaryObject(data.component, top)
            var toggle = findChild(box, "selectAllButton")
            verify(toggle.enabled)

            // A plain click selects that row alone.
            mouseClick(row(box, data.row, 1), 300, 30)
            compare(selection(data.model), [false, true, false])
            // Ctrl-click adds and removes single rows.
            mouseClick(row(box, data.row, 0), 300, 30, Qt.LeftButton, Qt.ControlModifier)
            mouseClick(row(box, data.row, 2), 300, 30, Qt.LeftButton, Qt.ControlModifier)
            compare(selection(data.model), [true, true, true])
            compare(toggle.toggle, true)
            mouseClick(row(box, data.row, 1), 300, 30, Qt.LeftButton, Qt.ControlModifier)
            compare(selection(data.model), [true, false, true])
            compare(toggle.toggle, false)

            // The user's click on the select-all button reaches every row.
            mouseClick(toggle)
            compare(toggle.toggle, true)
            compare(selection(data.model), [true, true, true])

            // With all selected, a plain click leaves one; the button turns off.
            mouseClick(row(box, data.row, 2), 300, 30)
            compare(selection(data.model), [false, false, true])
            compare(toggle.toggle, false)

            // A Ctrl held for one click and released elsewhere does not stick.
            mouseClick(row(box, data.row, 0), 300, 30, Qt.LeftButton, Qt.ControlModifier)
            keyPress(Qt.Key_Control)
            keyRelease(Qt.Key_Control)
            mouseClick(row(box, data.row, 1), 300, 30)
            compare(selection(data.model), [false, true, false])

            // The owner's mirror changes the look only.
            callLog.clear()
            toggle.toggle = true
            compare(callLog.lines, [])
            compare(selection(data.model), [false, true, false])
        }

        // A long list makes the rows in view only; the scroll bar brings the others and takes
        // the list back, and select-all and Ctrl-click reach rows in view or not.
        function test_longList_data() {
            return [
                { tag: "downloading", component: downloadingComponent, model: downloadingTasksModel, row: "downloadingRow",
                  list: "downloadingList", make: function (i) { return top.task("a" + i, 1) } },
                { tag: "downloaded", component: downloadedComponent, model: downloadedAppModel, row: "downloadedRow",
                  list: "downloadedList", make: function (i) { return top.downloaded("a" + i, 100) } },
                { tag: "installed", component: installedComponent, model: installedAppModel, row: "installedRow",
                  list: "installedList", make: function (i) { return top.installed("a" + i, 0) } },
            ]
        }
        function test_longList(data) {
            var rows = []
            for (var i = 0; i < 500; ++i)
                rows.push(data.make(i))
            data.model.fill(rows)
            var box = createTemporaryObject(data.component, top)
            var list = findChild(box, data.list)
            var bar = findChild(box, "flickBoxScrollBar")
            row(box, data.row, 0)
            compare(list.count, 500)
            compare(list.contentHeight, 500 * 65)
            verify(findChild(box, data.row + 499) === null)
            verify(bar.blockHeight < bar.trackHeight)

            for (var pass = 0; pass < 2; ++pass) {
                // The bar's block at the end of its track shows the last rows; the first go (but
                // the list's current row, which it keeps).
                bar.moveBlock(bar.trackHeight)
                compare(list.contentY - list.originY, list.contentHeight - list.height)
                row(box, data.row, 499)
                tryVerify(function () { return findChild(box, data.row + "1") === null }, 2000)
                // And back at the start.
                bar.moveBlock(-bar.trackHeight)
                compare(list.contentY, list.originY)
                row(box, data.row, 1)
                tryVerify(function () { return findChild(box, data.row + "499") === null }, 2000)
            }

            mouseClick(findChild(box, "selectAllButton"))
            verify(selection(data.model).every(function (flag) { return flag }))
            mouseClick(row(box, data.row, 1), 300, 30, Qt.LeftButton, Qt.ControlModifier)
            var flags = selection(data.model)
            compare(flags[1], false)
            compare(flags[499], true)
            compare(findChild(box, "selectAllButton").toggle, false)
            // The wheel scrolls the list itself.
            mouseWheel(list, 300, 100, 0, -240)
            tryVerify(function () { return list.contentY > list.originY && bar.blockY > 0 }, 2000)
        }

        function test_selectAllDisabledWhenEmpty_data() {
            return [
                { tag: "downloading", component: downloadingComponent, model: downloadingTasksModel, row: top.task("a", 1) },
                { tag: "downloaded", component: downloadedComponent, model: downloadedAppModel, row: top.downloaded("a", 100) },
                { tag: "installed", component: installedComponent, model: installedAppModel, row: top.installed("a", 0) },
            ]
        }
        function test_selectAllDisabledWhenEmpty(data) {
            data.model.fill([data.row])
            var box = createTemporaryObject(data.component, top)
            var toggle = findChild(box, "selectAllButton")
            mouseClick(toggle)
            compare(toggle.toggle, true)
            data.model.fill([])
            compare(toggle.enabled, false)
            compare(toggle.toggle, false)
        }

        // ---- Ticker

        function test_tickerWithoutTasks() {
            var ticker = createTemporaryObject(tickerComponent, top)
            verify(findChild(ticker, "noTaskText").visible)
            compare(findChild(ticker, "noTaskText").text, "暂无下载任务")
            verify(!findChild(ticker, "progressLayer").visible)
            verify(!findChild(ticker, "ticker").running)
        }

        function test_tickerFollowsTasks() {
            var ticker = createTemporaryObject(tickerComponent, top)
            downloadingTasksModel.fill([top.task("第一个应用", 1, { appProgress: 50, downloadSpeed: 30 })])
            var timer = findChild(ticker, "ticker")
            verify(timer.running)
            verify(findChild(ticker, "progressLayer").visible)
            verify(!findChild(ticker, "noTaskText").visible)
            compare(findChild(ticker, "nameText").text, "第一个应用")
            compare(findChild(ticker, "speedText").text, "30KB/S")
            compare(findChild(ticker, "countText").text, "1")
            var fill = findChild(ticker, "fillMiddle")
            var full = fill.width * 2

            // One task: it stays, and its speed and fill are read again on the next tick.
            downloadingTasksModel.setRole(0, "downloadSpeed", 45)
            downloadingTasksModel.setRole(0, "appProgress", 100)
            compare(findChild(ticker, "speedText").text, "30KB/S")
            tryCompare(findChild(ticker, "speedText"), "text", "45KB/S", 8000)
            compare(fill.width, full)
            compare(findChild(ticker, "nameText").text, "第一个应用")

            // The last task gone: the notice, and the timer stops.
            downloadingTasksModel.fill([])
            verify(!timer.running)
            verify(findChild(ticker, "noTaskText").visible)
        }

        function test_tickerCycles() {
            var ticker = createTemporaryObject(tickerComponent, top)
            downloadingTasksModel.fill([top.task("a", 1), top.task("b", 1)])
            compare(findChild(ticker, "nameText").text, "b")
            tryCompare(findChild(ticker, "nameText"), "text", "a", 8000)
            compare(findChild(ticker, "countText").text, "2")
        }

        // Tasks read back at start-up are there before the ticker is made.
        function test_tickerStartsOnLoadedTasks() {
            downloadingTasksModel.fill([top.task("loaded", 3, { downloadSpeed: 0 })])
            var ticker = createTemporaryObject(tickerComponent, top)
            verify(findChild(ticker, "ticker").running)
            compare(findChild(ticker, "nameText").text, "loaded")
        }

        // ---- Downloaded list

        function test_downloadedStatusColumn_data() {
            return [
                { tag: "ready", status: 100, button: "安装" },
                { tag: "install failed", status: -200, button: "重新安装" },
                { tag: "installed", status: 3, mark: true },
                { tag: "waiting", status: 0, stage: "等待安装..." },
                { tag: "uploading", status: 1, stage: "正在上传..." },
                { tag: "installing", status: 2, stage: "正在安装..." },
                { tag: "not read", status: -1 },
                { tag: "damaged", status: -100, damaged: true },
            ]
        }
        function test_downloadedStatusColumn(data) {
            downloadedAppModel.fill([top.downloaded("a", data.status)])
            var box = createTemporaryObject(downloadedComponent, top)
            var button = rowChild(box, "downloadedRow", 0, "installButton")
            compare(button.visible, data.button !== undefined)
            compare(rowChild(box, "downloadedRow", 0, "installedMark").visible, data.mark === true)
            compare(rowChild(box, "downloadedRow", 0, "installProgress").visible, data.stage !== undefined)
            compare(rowChild(box, "downloadedRow", 0, "stageText").visible, data.stage !== undefined)
            compare(rowChild(box, "downloadedRow", 0, "damagedText").visible, data.damaged === true)
            if (data.stage !== undefined) {
                compare(rowChild(box, "downloadedRow", 0, "stageText").text, data.stage)
                compare(rowChild(box, "downloadedRow", 0, "installProgress").progress, 30)
            }
            if (data.button !== undefined) {
                compare(button.buttonText, data.button)
                mouseClick(button)
                compare(callLog.lines, ["Install(0)"])
            }
        }

        function test_downloadedTools_data() {
            return [
                { tag: "install without a device", device: false, installing: false, button: "installButton",
                  calls: ["showMessageBox(安装,设备未连接。请连接设备后安装！,0)"] },
                { tag: "install", device: true, installing: false, button: "installButton", calls: ["install()"] },
                { tag: "refresh during an install", device: true, installing: true, button: "refreshButton",
                  calls: ["showMessageBox(刷新,应用程序正在安装。请稍后刷新！,0)"] },
                { tag: "refresh", device: true, installing: false, button: "refreshButton",
                  calls: ["downloadedAppModel.refresh()"] },
                // Packages left waiting by a device that went: the list says the device is missing.
                { tag: "refresh without a device, packages queued", device: false, installing: true,
                  button: "refreshButton", calls: ["downloadedAppModel.refresh()"] },
                { tag: "delete", device: true, installing: false, button: "deleteButton", calls: ["deleteSelected()"] },
            ]
        }
        function test_downloadedTools(data) {
            downloadedAppModel.fill([top.downloaded("a", 100), top.downloaded("b", 100)])
            mobileDeviceManager.isDevConnected = data.device
            ipaInstallInfoModel.setHasAppInstalling(data.installing)
            var box = createTemporaryObject(downloadedComponent, top)
            callLog.clear()
            mouseClick(findChild(box, data.button))
            compare(callLog.lines, data.calls)
        }

        function test_downloadedDeleteMirrorsSelection() {
            downloadedAppModel.fill([top.downloaded("a", 100), top.downloaded("b", 100)])
            var box = createTemporaryObject(downloadedComponent, top)
            var toggle = findChild(box, "selectAllButton")
            mouseClick(toggle)
            mouseClick(findChild(box, "deleteButton"))
            compare(downloadedAppModel.appCount, 0)
            compare(toggle.toggle, false)
        }

        // A package that arrives while every row is selected leaves them selected; the
        // select-all button turns off.
        function test_packageArrivingWhileAllSelected() {
            downloadedAppModel.fill([top.downloaded("a", 100), top.downloaded("b", 100)])
            var box = createTemporaryObject(downloadedComponent, top)
            var toggle = findChild(box, "selectAllButton")
            mouseClick(toggle)
            downloadedAppModel.append(top.downloaded("c", 100))
            compare(toggle.toggle, false)
            compare(selection(downloadedAppModel), [true, true, false])
        }

        function test_openDownloadFolder() {
            var box = createTemporaryObject(downloadedComponent, top)
            mouseClick(findChild(box, "folderButton"))
            compare(urlRecorder.opened, [downloadManager.getDownloadPath()])
        }

        // ---- Installed list

        function test_installedRow_data() {
            return [
                { tag: "current", status: 0, updateStatus: -1, lines: 1, button: false },
                { tag: "newer in the store", status: 1, updateStatus: -1, lines: 2, button: true, text: "升级", enabled: true },
                { tag: "update failed", status: 2, updateStatus: 4, lines: 2, button: true, text: "重新升级", enabled: true },
                { tag: "resolving", status: 1, updateStatus: 0, lines: 2, button: true, text: "解析中", enabled: false },
                { tag: "downloading", status: 1, updateStatus: 1, lines: 2, button: true, text: "下载中", enabled: false },
                { tag: "waiting", status: 1, updateStatus: 2, lines: 2, button: true, text: "等待中", enabled: false },
                { tag: "uploading", status: 1, updateStatus: 3, lines: 2, button: true, text: "上传中", enabled: false },
                { tag: "installing", status: 1, updateStatus: 4, lines: 2, button: true, text: "升级中", enabled: false },
                { tag: "done", status: 1, updateStatus: 5, lines: 1, button: false },
                { tag: "uninstalling", status: 1, updateStatus: -1, uninstall: 1, lines: 2, button: false, uninstalling: true },
            ]
        }
        function test_installedRow(data) {
            installedAppModel.fill([top.installed("a", data.status, { updateStatus: data.updateStatus,
                                                                          uninstallStatus: data.uninstall || 0 })])
            var box = createTemporaryObject(installedComponent, top)
            compare(rowChild(box, "installedRow", 0, "versionColumn").state, data.lines === 1 ? "islatestversion" : "isoldversion")
            compare(rowChild(box, "installedRow", 0, "currentVersion").text, "当前版本: 1.0")
            compare(rowChild(box, "installedRow", 0, "latestVersion").visible, data.lines === 2)
            compare(rowChild(box, "installedRow", 0, "latestVersion").text, "最新版本: 2.0")
            var button = rowChild(box, "installedRow", 0, "updateButton")
            compare(button.visible, data.button)
            compare(rowChild(box, "installedRow", 0, "uninstallingIndicator").visible, data.uninstalling === true)
            if (data.uninstalling)
                compare(rowChild(box, "installedRow", 0, "uninstallingIndicator").buttonText, "卸载中")
            if (data.button) {
                compare(button.buttonText, data.text)
                compare(button.enabled, data.enabled)
                if (data.enabled) {
                    mouseClick(button)
                    compare(callLog.lines, ["update(0)"])
                }
            }
        }

        // The version column follows the row's status each time it changes: one line centred,
        // or the installed version ending 5 above the middle and the newest starting 5 below.
        function test_installedVersionLinesFollowTheStatus() {
            installedAppModel.fill([top.installed("a", 0)])
            var box = createTemporaryObject(installedComponent, top)
            var column = rowChild(box, "installedRow", 0, "versionColumn")
            var current = rowChild(box, "installedRow", 0, "currentVersion")
            var latest = rowChild(box, "installedRow", 0, "latestVersion")
            var middle = column.height / 2
            for (var i = 0; i < 5; ++i) {
                var old = i % 2 === 1
                installedAppModel.setRole(0, "status", old ? 1 : 0)
                compare(column.state, old ? "isoldversion" : "islatestversion")
                compare(latest.visible, old)
                if (old) {
                    compare(current.y + current.height, middle - 5)
                    compare(latest.y, middle + 5)
                } else {
                    compare(current.y + current.height / 2, middle)
                }
            }
        }

        function test_installedSizeAndName() {
            installedAppModel.fill([top.installed("<b>x</b>", 0, { appSize: 0 })])
            var box = createTemporaryObject(installedComponent, top)
            compare(rowChild(box, "installedRow", 0, "appSize").text, "正在计算")
            compare(rowChild(box, "installedRow", 0, "appName").text, "<b>x</b>")
            compare(rowChild(box, "installedRow", 0, "appName").textFormat, Text.PlainText)
        }

        function test_installedToolsWithoutDevice() {
            installedAppModel.fill([top.installed("a", 1)])
            mobileDeviceManager.isDevConnected = false
            var box = createTemporaryObject(installedComponent, top)
            compare(findChild(box, "refreshButton").enabled, false)
            compare(findChild(box, "updateButton").enabled, false)
            compare(findChild(box, "deleteButton").enabled, false)
            mobileDeviceManager.isDevConnected = true
            compare(findChild(box, "refreshButton").enabled, true)
        }

        function test_installedTools_data() {
            return [
                { tag: "refresh while an update runs", button: "refreshButton", refreshEnabled: false, ready: true,
                  calls: ["showMessageBox(刷新,应用正在升级或卸载，请稍后刷新!,0)"] },
                { tag: "refresh while the check is pending", button: "refreshButton", refreshEnabled: true, ready: false,
                  calls: ["showMessageBox(刷新,应用程序正在刷新，请稍后点击！,0)"] },
                { tag: "refresh", button: "refreshButton", refreshEnabled: true, ready: true,
                  calls: ["installedAppModel.refresh()"] },
                { tag: "uninstall nothing selected", button: "deleteButton", refreshEnabled: true, ready: true,
                  calls: ["uninstall()", "showMessageBox(卸载,请先选择需要卸载的应用程序！,0)"] },
                { tag: "uninstall", button: "deleteButton", select: true, refreshEnabled: true, ready: true,
                  calls: ["uninstall()"] },
                { tag: "update nothing selected", button: "updateButton", refreshEnabled: true, ready: true,
                  calls: ["update()", "showMessageBox(升级,请先选择需要升级的应用程序！,0)"] },
                { tag: "update of current apps", button: "updateButton", select: true, refreshEnabled: true, ready: true,
                  calls: ["update()"] },
            ]
        }
        function test_installedTools(data) {
            installedAppModel.fill([top.installed("a", 0), top.installed("b", 0)])
            installedAppModel.refreshEnabled = data.refreshEnabled
            installedAppModel.isDataReady = data.ready
            var box = createTemporaryObject(installedComponent, top)
            if (data.select)
                mouseClick(row(box, "installedRow", 1), 300, 30)
            callLog.clear()
            mouseClick(findChild(box, data.button))
            compare(callLog.lines, data.calls)
        }

        // Refresh with every row selected clears the selection first.
        function test_installedRefreshClearsSelection() {
            installedAppModel.fill([top.installed("a", 0), top.installed("b", 0)])
            var box = createTemporaryObject(installedComponent, top)
            var toggle = findChild(box, "selectAllButton")
            mouseClick(toggle)
            callLog.clear()
            mouseClick(findChild(box, "refreshButton"))
            compare(callLog.lines, ["selectAll(false)", "installedAppModel.refresh()"])
            compare(toggle.toggle, false)
        }
    }
}

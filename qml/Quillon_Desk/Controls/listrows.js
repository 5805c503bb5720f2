.pragma library

// Texts and selection rules shared by the three lists of the app manager page.

function speedText(speed) {
    return speed + "KB/S";
}

// Width of the middle piece of a side-list badge.
function badgeMiddleWidth(count) {
    if (count <= 10)
        return 0;
    if (count <= 100)
        return 4;
    return 8;
}

// A click on a row: with Ctrl it flips that row, otherwise the row becomes the only one
// selected. The click's own modifiers decide, so a Ctrl released elsewhere never sticks.
function clickRow(model, index, selected, modifiers, clearAll) {
    if (modifiers & Qt.ControlModifier) {
        model.setSelected(index, !selected);
    } else {
        clearAll();
        model.setSelected(index, true);
    }
}

// An icon as Image.source takes it: a bare local path becomes a file URL; nothing, or the
// installed list's "no icon" address, gives the fallback.
function iconSource(icon, fallback) {
    var s = String(icon === undefined || icon === null ? "" : icon);
    if (s === "" || s === "file:///" || s === "file://")
        return fallback;
    if (s.charAt(0) === "/")
        return "file://" + s.split("/").map(encodeURIComponent).join("/");
    return s;
}

// The text under a downloaded package's progress bar while it is in the install queue.
function installStageText(status) {
    switch (status) {
    case 0: return "等待安装...";
    case 1: return "正在上传...";
    case 2: return "正在安装...";
    }
    return "";
}

// The installed list's update button.
function updateButtonText(status, updateStatus) {
    if (status === 2)
        return "重新升级";
    switch (updateStatus) {
    case 0: return "解析中";
    case 1: return "下载中";
    case 2: return "等待中";
    case 3: return "上传中";
    case 4: return "升级中";
    }
    return "升级";
}

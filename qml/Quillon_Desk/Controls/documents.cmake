# Documents of Controls/, one per line.
list(APPEND QUILLON_QML_DOCUMENTS
  Quillon_Desk/Controls/DownloadStatusBar.qml
  Quillon_Desk/Controls/DownloadedBox.qml
  Quillon_Desk/Controls/DownloadedItem.qml
  Quillon_Desk/Controls/DownloadingBox.qml
  Quillon_Desk/Controls/DownloadingItem.qml
  Quillon_Desk/Controls/InstalledBox.qml
  Quillon_Desk/Controls/InstalledItem.qml
  Quillon_Desk/Controls/LeftSideItem.qml
  Quillon_Desk/Controls/listrows.js
)

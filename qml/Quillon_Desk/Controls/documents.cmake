# Documents of Controls/, one per line.
list(APPEND QUILLON_QML_DOCUMENTS
  Quillon_Desk/Controls/BigButton.qml
  Quillon_Desk/Controls/Button.qml
  Quillon_Desk/Controls/CheckBox.qml
  Quillon_Desk/Controls/Dialog.qml
  Quillon_Desk/Controls/DownloadStatusBar.qml
  Quillon_Desk/Controls/DownloadedBox.qml
  Quillon_Desk/Controls/DownloadedItem.qml
  Quillon_Desk/Controls/DownloadingBox.qml
  Quillon_Desk/Controls/DownloadingItem.qml
  Quillon_Desk/Controls/FlickBox.qml
  Quillon_Desk/Controls/InstalledBox.qml
  Quillon_Desk/Controls/InstalledItem.qml
  Quillon_Desk/Controls/LeftSideItem.qml
  Quillon_Desk/Controls/ListViewTitleItem.qml
  Quillon_Desk/Controls/MenuButton.qml
  Quillon_Desk/Controls/MidButton.qml
  Quillon_Desk/Controls/ModalDialog.qml
  Quillon_Desk/Controls/OperationButton.qml
  Quillon_Desk/Controls/ProgressBar.qml
  Quillon_Desk/Controls/RadioButton.qml
  Quillon_Desk/Controls/ScrollBar.qml
  Quillon_Desk/Controls/TextInputBox.qml
  Quillon_Desk/Controls/ToggleButton.qml
  Quillon_Desk/Controls/listrows.js
)

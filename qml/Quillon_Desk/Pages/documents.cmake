# Documents of Pages/, one per line.
list(APPEND QUILLON_QML_DOCUMENTS
  Quillon_Desk/Pages/AppManagerPage.qml
)

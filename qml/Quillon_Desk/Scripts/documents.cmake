# Shared script libraries (.pragma library), one per line.
list(APPEND QUILLON_QML_DOCUMENTS
  Quillon_Desk/Scripts/common.js
)

// Precompiled for the GUI library: its widgets and the QML engine.
#pragma once

#include "precompiled_sync.h"

#include <QAction>
#include <QBitmap>
#include <QBrush>
#include <QCursor>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QKeySequence>
#include <QPalette>
#include <QPixmap>
#include <QSizePolicy>
#include <QWidget>

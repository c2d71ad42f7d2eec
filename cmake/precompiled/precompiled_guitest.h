// Precompiled for the GUI tests and their helpers.
#pragma once

#include "precompiled_gui.h"
#include "precompiled_test.h"

#include <thread>

#include <QApplication>
#include <QQueue>
#include <QSignalSpy>
#include <QTestEventLoop>

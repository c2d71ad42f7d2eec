// Precompiled for the targets on Qt Network without Qt Gui (the test server).
#pragma once

#include "precompiled_core.h"

#include <mutex>

#include <QCborError>
#include <QCborValue>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

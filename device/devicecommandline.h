// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "deviceoptions.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QString>

// The options of the vellumsync-device executable.
void addDeviceOptions(QCommandLineParser &parser);

// Fills options from a parser that has processed the command line; false with
// a message when a value is missing or does not make sense.
bool readDeviceOptions(const QCommandLineParser &parser, DeviceOptions &options, QString &error);

// What the simulated device does, for --help.
QString deviceDescription();

// text as bytes (UTF-8) with the escapes \\ \0 \t \n \r, \xHH (one byte) and
// \uHHHH (one character, as UTF-8) turned into what they stand for, so that any
// byte can be given on a command line.
QByteArray decodeEscapes(const QString &text);

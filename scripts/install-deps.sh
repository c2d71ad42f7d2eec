#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config git
    # the linker: several times faster than GNU ld on the sanitizer builds' executables
    mold
    qt6-base-dev qt6-base-private-dev qt6-base-dev-tools qt6-5compat-dev qt6-svg-dev qt6-websockets-dev
    qt6-declarative-dev libqt6sql6-sqlite qtkeychain-qt6-dev
    libsqlite3-dev zlib1g-dev libssl-dev libp11-dev
    curl openssl ca-certificates
    litmus rclone nginx-light
    dbus gnome-keyring
    shared-mime-info
    python3-cryptography
    # end-to-end encryption: the mnemonic's word list, and a software PKCS#11 token with
    # its tools for the hardware-token tests
    python3-mnemonic softhsm2 opensc
    # the GUI program: fonts, translations, the QML runtime (Debian's qml6 modules do not pull
    # each other in) and the tools of the smoke script (xvfb-run needs xauth)
    fonts-open-sans qt6-l10n-tools qt6-translations-l10n
    # the English plural catalogue is built with CMake's Qt6LinguistTools
    qt6-tools-dev
    qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
    qml6-module-qtquick qml6-module-qtquick-templates qml6-module-qtquick-controls
    qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-dialogs qml6-module-qttest
    # the incoming-call window rings with a sound effect
    qml6-module-qtmultimedia
    # the tray's masks, blur and shadows (round pictures, the call window's background, dialogs)
    qml6-module-qt5compat-graphicaleffects
    # the emoji of the user-status page and its picker
    fonts-noto-color-emoji
    # Japanese names in the screenshots' rows and menus (a desktop has some CJK font)
    fonts-ipafont-gothic
    xvfb xauth trayer xdotool imagemagick x11-utils
    # the other kind of system tray, which takes StatusNotifier items over the session bus: the
    # Xfce panel (its status tray plugin is part of it) with its settings daemon, the Xfce window
    # manager, and the desktop's notification service; gdbus asks the bus from the scripts
    xfce4-panel xfconf xfwm4 xfce4-notifyd libglib2.0-bin
    # a second StatusNotifier panel, whose status notifier plugin runs the watcher itself
    lxqt-panel
    # the sessions' desktop colour schemes, light and dark, come through the qt6ct platform theme
    qt6ct
    # the shell-integration demo speaks to the program's sockets with socat
    socat
    # files opened for local editing go to the desktop's application through xdg-open, which
    # tells a file's type with file
    xdg-utils file
    # the debug archive is written with QuaZip; the tests list it with unzip
    libquazip1-qt6-dev unzip
    # the embedded web login: Qt WebEngine's widgets and its QtWebEngineProcess, which the -dev
    # package does not pull in
    qt6-webengine-dev libqt6webenginecore6-bin
    # the full-disk tests make a small ext4 file system in a file and loop-mount it
    e2fsprogs mount
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

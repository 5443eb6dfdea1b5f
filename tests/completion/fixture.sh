# Sourced by the completion tests: a private corner for the shells to complete
# in, made in the current directory, which becomes the home and the desktop:
#   sub dir/, notes.txt, file      a directory with a space in its name, files
#   bin/kivo-tool                  a program, first on PATH
#   share/applications/            kivo-viewer.desktop, kde/kivo-edit.desktop
fixture=$PWD
mkdir -p "sub dir" bin share/applications/kde
: >notes.txt
: >file
printf '#!/bin/sh\n' >bin/kivo-tool
chmod +x bin/kivo-tool
for id in kivo-viewer kde/kivo-edit; do
    printf '[Desktop Entry]\nType=Application\nName=%s\nExec=true\n' "$id" >"share/applications/$id.desktop"
done
export HOME=$fixture XDG_DATA_HOME=$fixture/share XDG_DATA_DIRS=$fixture/none
export PATH=$fixture/bin:/usr/bin:/bin

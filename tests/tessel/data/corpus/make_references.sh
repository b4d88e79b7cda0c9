#!/bin/sh
# Regenerates the corpus: every *.fodt source into an RTF as LibreOffice Writer saves it, then
# every document's reference pages as LibreOffice draws them at the sign's page size (96 dpi, so
# one pixel is 15 twips). Needs soffice (libreoffice-writer-nogui), pdftoppm (poppler-utils)
# and perl; the test itself needs none of them.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# LibreOffice 7.4 puts colour emoji into a PDF without their bitmaps, so they would come out
# blank: without the colour face its fallback is Symbola, whose outlines are drawn in the text
# colour at the same place and size.
cat >"$work/fonts.conf" <<'CONF'
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <selectfont><rejectfont><glob>*NotoColorEmoji*</glob></rejectfont></selectfont>
</fontconfig>
CONF
# A private profile, so a desktop session's settings do not change the drawing.
office() {
  FONTCONFIG_FILE="$work/fonts.conf" soffice -env:UserInstallation="file://$work/profile" \
    --headless "$@" >/dev/null 2>&1
}

for source in "$here"/*.fodt; do
  office --convert-to rtf --outdir "$here" "$source"
done

# document, page width and height in pixels
while read -r name width height; do
  case "$name" in '' | '#'*) continue ;; esac
  if [ -f "$here/$name.fodt" ]; then
    # What the author saw: the source itself, already at the sign's page size. LibreOffice
    # reading its own RTF back loses character and paragraph shading, so the RTF is not used.
    perl -0pe '
      s/(<style:page-layout-properties(?![^>]*fo:background-color)[^>]*?)\/>/$1 fo:background-color="#000000"\/>/g;
    ' "$here/$name.fodt" >"$work/$name.fodt"
    office --convert-to pdf --outdir "$work" "$work/$name.fodt"
  else
    rtf="$here/../$name.rtf"
    # A word processor's document for paper: its copy gets the sign's page with no margins.
    perl -0pe '
      s/\\(paperw|pgwsxn)\d+/\\${1}'"$((width * 15))"'/g;
      s/\\(paperh|pghsxn)\d+/\\${1}'"$((height * 15))"'/g;
      s/\\(marg[lrtb](?:sxn)?)-?\d+/\\${1}0/g;
      s/\\sectd/\\viewbksp1{\\*\\background{\\shp{\\*\\shpinst{\\sp{\\sn fillColor}{\\sv 0}}}}}\\sectd/
        unless /\\\*\\background/;
    ' "$rtf" >"$work/$name.rtf"
    office --convert-to pdf --outdir "$work" "$work/$name.rtf"
  fi
  # Both get the black page tessel gives a document without a page colour of its own (above
  # for the source, here for the RTF copy), so automatic text is white on both.
  rm -f "$here/$name"-*.png
  # LibreOffice keeps page sizes in hundredths of a millimetre, so the PDF page can be a
  # fraction of a pixel larger than the sign: crop to the sign.
  pdftoppm -r 96 -x 0 -y 0 -W "$width" -H "$height" -png "$work/$name.pdf" "$work/$name"
  for page in "$work/$name"-*.png; do
    number=${page##*-}
    number=${number%.png}
    number=${number#"${number%%[!0]*}"} # pdftoppm pads it with zeros
    cp "$page" "$here/$name-$number.png"
  done
done <<'LIST'
price_list 256 128
timetable_tabs 384 128
timetable_table 384 256
bullets 256 128
numbered 384 256
emoji 256 128
highlight 384 128
notice 384 256
chinese 384 128
LIST

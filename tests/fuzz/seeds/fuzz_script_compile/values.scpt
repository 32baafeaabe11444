remove labels entries types {Markers, Loops}
convert format entry "a\"b" format µLaw
fade in (entry 1, every entry of entry "x") for 1.5e2 units seconds below -40
add to list POSIX file "k.wav"
{1, 3000000000, "x", yes}

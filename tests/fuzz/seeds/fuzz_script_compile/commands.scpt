with timeout of 5 seconds
tell application "Zarvo"
change gain {entry "a" of entry "Drums", entry 2} level -6 with to new file
set undo enabled to no
get name of entries
end tell
end timeout

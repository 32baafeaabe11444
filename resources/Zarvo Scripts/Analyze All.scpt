-- Analyses every file in Zarvo's file list that still needs it.
tell application "Zarvo"
	analyze every file entry
end tell

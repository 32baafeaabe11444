-- Reverses the files selected in Zarvo's list in place.
tell application "Zarvo"
	reverse selected entries
end tell

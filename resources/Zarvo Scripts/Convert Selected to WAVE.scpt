-- Converts the files selected in Zarvo's list to WAVE files.
tell application "Zarvo"
	convert format selected entries format WAVE
end tell

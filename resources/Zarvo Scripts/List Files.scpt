-- Lists the path of every file in Zarvo's file list.
tell application "Zarvo"
	get path of every file entry
end tell

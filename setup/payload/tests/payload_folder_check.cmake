# The payload folder holds what the installer takes from its current folder, under the names it
# copies: Windows programs and a WAV file. The driver installer variants and the driver package
# come from outside; whoever adds them to the folder may, so other files are let be.
set(expected
  Talvenor_Oru.exe
  Talvenor_Oru_BuildWaveMp.exe
  Talvenor_Oru_ChangeSURegistry.exe
  Talvenor_Oru_Ding.wav
  Talvenor_Oru_Install.exe
  Talvenor_Oru_RegisterFromWav.exe
  Talvenor_Oru_Uninstall.exe)

foreach(name ${expected})
  if(NOT EXISTS ${PAYLOAD}/${name})
    message(FATAL_ERROR "${name} is missing from the payload folder ${PAYLOAD}")
  endif()
  file(READ ${PAYLOAD}/${name} head LIMIT 12 HEX)
  if(name MATCHES "\\.exe$")
    set(pattern "^4d5a")  # "MZ"
  else()
    set(pattern "^52494646........57415645$")  # "RIFF", length, "WAVE"
  endif()
  if(NOT head MATCHES "${pattern}")
    message(FATAL_ERROR "${name} does not start as its kind of file does (${head})")
  endif()
endforeach()

-- wrk script: GET every piece named in $PIECES (one hash per line) in turn, with the bearer token $TOKEN.
local hashes = {}
for line in io.lines(os.getenv("PIECES")) do hashes[#hashes + 1] = line end
local token = os.getenv("TOKEN") or ""
local next_index = 0

request = function()
  next_index = next_index + 1
  local hash = hashes[(next_index % #hashes) + 1]
  return wrk.format("GET", "/api/chunks/" .. hash, {["Authorization"] = "Bearer " .. token})
end

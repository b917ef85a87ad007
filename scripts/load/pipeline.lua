-- wrk script: sends requests in batches of 8 per write (or the depth given
-- after `--`), each the request wrk sends without a script. wrk reads the
-- batch's answers before it writes the next batch, and counts each answer as
-- one request.
local batch

function init(args)
    local depth = tonumber(args[1] or 8)
    batch = string.rep(wrk.format(), depth)
end

function request()
    return batch
end
